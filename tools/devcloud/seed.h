#pragma once
// The seed: what an administrator of the real service would have set up. Users and
// their devices, the settings documents (one for everybody, optional ones per user and
// per device, merged in that order), extra model keys the stub accepts, and announced
// updates whose installers devcloud serves itself.
//
// {
//   "users":   [{"phone": "...", "name": "...", "position": "...", "department": "..."}],
//   "devices": [{"phone": "...", "device_id": "...", "device_name": "...",
//                "device_type": "Linux", "mac_address": "44:55", "hostname": "..."}],
//   "settings": {"interval_sec": 120, ..., "ark_api_key": "..."},
//   "user_settings":   {"<phone>": {...}},
//   "device_settings": {"<device_id>": {...}},
//   "model_keys": ["..."],
//   "updates": [{"platform": "windows", "version": "1.2.2", "update_type": "normal",
//                "release_notes": "...", "file_name": "vantor-windows-1.2.2.exe",
//                "content": "installer bytes as text" | "file": "path/relative/to/seed"}]
// }
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace devcloud {

using kestrel::Json;

class SeedError : public kestrel::KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "SeedError"; }
};

struct Installer {
  std::string platform;  // "windows", "macos" or "linux"
  std::string version;
  std::string update_type;  // "force" cannot be skipped by the client
  std::string release_notes;
  std::string file_name;  // served at /downloads/{file_name}
  std::string bytes;
  std::string sha256;  // lower-case hexadecimal digest of bytes
};

struct Seed {
  Json users = Json::array();
  Json devices = Json::array();
  Json settings = Json::object();
  Json user_settings = Json::object();
  Json device_settings = Json::object();
  std::vector<std::string> model_keys;
  std::vector<Installer> updates;
};

// Checks the document and reads installer files relative to base_dir. Throws SeedError.
Seed parse_seed(const Json& doc, const std::filesystem::path& base_dir);
Seed load_seed_file(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);

}  // namespace devcloud
