#include "integrations_config.h"

#include <cstdlib>

#include "kestrel/util/text.h"

namespace kestrel {

Json load_integrations(const std::filesystem::path& path) {
  return read_json_object_file(path);
}

void save_integrations(const std::filesystem::path& path, const Json& data) {
  // The file holds a secret: owner-only from its first byte.
  write_text_file(path, dump_pretty(data), /*owner_only=*/true);
}

std::string get_stored_ark_api_key(const std::filesystem::path& path) {
  const Json data = load_integrations(path);
  auto it = data.find("ark_api_key");
  if (it == data.end() || !it->is_string()) return "";
  return py_strip(it->get<std::string>());
}

std::string get_ark_api_key(const std::filesystem::path& path) {
  if (const char* env = std::getenv(ARK_API_KEY_ENV)) {
    std::string key = py_strip(env);
    if (!key.empty()) return key;
  }
  return get_stored_ark_api_key(path);
}

void set_ark_api_key(const std::filesystem::path& path, const std::string& key) {
  Json data = load_integrations(path);
  data["ark_api_key"] = py_strip(key);
  save_integrations(path, data);
}

}  // namespace kestrel
