#pragma once
// JSON values keep their members in insertion order: the cloud, the model service and
// our own files all rely on the order in which members are written.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel {

using Json = nlohmann::ordered_json;

// Two-space indent, non-ASCII written as is (invalid UTF-8 replaced, never thrown).
std::string dump_pretty(const Json& value);
// One line with ", " and ": " separators, non-ASCII as is.
std::string dump_spaced(const Json& value);
// Compact, no spaces, non-ASCII as is: what goes over the wire.
std::string dump_compact(const Json& value);

// Parses text; nullopt when it is not valid JSON or not valid UTF-8, or nests arrays
// and objects more than 1000 levels deep.
std::optional<Json> parse_json(std::string_view text);

// Reads a JSON file whose top level must be an object. Missing, unreadable, not UTF-8,
// not JSON or not an object all read as an empty object; nothing is ever written here.
Json read_json_object_file(const std::filesystem::path& path);

// Replaces the file whole: writes a sibling temporary file, then renames it over the
// target. With owner_only the file gets mode 0600 before any byte is written.
// Parent folders are created. Throws std::filesystem::filesystem_error on failure.
void write_json_file(const std::filesystem::path& path, const Json& value, bool owner_only = false);
void write_text_file(const std::filesystem::path& path, std::string_view text,
                     bool owner_only = false);

// The whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kestrel
