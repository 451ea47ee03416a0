#pragma once
// Shortens the long strings of a JSON value for the raw-JSON view, so that a record
// holding screenshots or long model output stays readable and small.
#include "kestrel/util/json.h"

namespace kestrel {

// Longest string (in code points) shown unshortened.
inline constexpr size_t RAW_JSON_VIEW_MAX_STRING = 2048;

// Same shape and member order; a longer string is cut to its first 2048 code points
// plus a note, and an image data URL keeps only its head plus a note with the payload
// length and the first 16 hex digits of its SHA-256.
Json compact_json_for_view(const Json& value);

}  // namespace kestrel
