#pragma once
// integrations.json: a JSON object shared by every front end of the program. This
// program reads one key, "ark_api_key" (the model service's API key); every other key
// is kept as it is, in its place, when the file is rewritten.
#include <filesystem>
#include <string>

#include "kestrel/util/json.h"

namespace kestrel {

inline constexpr const char* INTEGRATIONS_FILE_NAME = "integrations.json";
inline constexpr const char* ARK_API_KEY_ENV = "ARK_API_KEY";

// The stored object; empty when missing, unreadable, not UTF-8, not JSON or not an object.
Json load_integrations(const std::filesystem::path& path);
// Writes the object as the whole file: two-space indent, non-ASCII as is, no line end
// after the closing brace, owner-only mode. Creates missing parent folders. Throws
// std::filesystem::filesystem_error on failure.
void save_integrations(const std::filesystem::path& path, const Json& data);
// The stored "ark_api_key", trimmed, when it is text; otherwise empty. Ignores the
// environment.
std::string get_stored_ark_api_key(const std::filesystem::path& path);
// ARK_API_KEY from the environment, trimmed, when not blank; otherwise the stored key.
std::string get_ark_api_key(const std::filesystem::path& path);
// Stores the key trimmed, keeping every other member. Throws on a write failure.
void set_ark_api_key(const std::filesystem::path& path, const std::string& key);

}  // namespace kestrel
