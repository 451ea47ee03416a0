#pragma once
// Shortens the long strings of a JSON value for the raw-JSON view, so that a record
// holding screenshots or long model output stays readable and small.
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/util/json.h"

namespace kestrel {

// Same shape and member order; a string longer than RAW_JSON_VIEW_MAX_STRING code
// points is cut to that many
// plus a note, and an image data URL keeps only its head plus a note with the payload
// length and the first 16 hex digits of its SHA-256.
Json compact_json_for_view(const Json& value);

}  // namespace kestrel
