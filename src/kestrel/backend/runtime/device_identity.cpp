#include "kestrel/backend/runtime/device_identity.h"

#include <array>
#include <cstdio>
#include <random>
#include <system_error>

#include "kestrel/native/digest.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

std::string to_hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

void console(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

void init_cloud_paths(const AppPaths& paths) {
  fs::create_directories(paths.data_dir);
  std::error_code ec;
  const fs::path& legacy = paths.legacy_data_dir;
  if (legacy.empty() || !fs::is_directory(legacy, ec)) return;
  if (fs::equivalent(legacy, paths.data_dir, ec)) return;
  for (const fs::path& target :
       {paths.user_config_file, paths.device_id_file, paths.device_seed_file}) {
    const fs::path source = legacy / target.filename();
    if (!is_file(source) || path_exists(target)) continue;
    // Bytes copied unchanged; never over a file that is already there.
    if (!fs::copy_file(source, target, fs::copy_options::none, ec) && ec) {
      console("复制旧数据文件失败: " + source.string() + ": " + ec.message());
    }
  }
}

std::string shorten_hardware_address(std::uint64_t address) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x:%02x", static_cast<unsigned>((address >> 8) & 0xff),
                static_cast<unsigned>(address & 0xff));
  return buf;
}

std::optional<std::string> get_mac_address(const DeviceFacts& facts) {
  if (!facts.hardware_address) return std::nullopt;
  try {
    std::optional<std::uint64_t> node = facts.hardware_address();
    if (!node || *node == 0) return std::nullopt;
    return shorten_hardware_address(*node);
  } catch (...) {
    return std::nullopt;
  }
}

std::string get_hostname(const DeviceFacts& facts) {
  if (!facts.host_name) return "unknown";
  try {
    std::optional<std::string> name = facts.host_name();
    if (name) return *name;
  } catch (...) {
  }
  return "unknown";
}

std::string get_device_type(Os os) {
  return std::string(os_name(os));
}

std::string derive_device_id(const std::string& mac, const std::string& host,
                             const std::string& seed) {
  const std::string raw = mac + ":" + host + ":" + seed;
  Sha256 hash;
  if (!hash.ok()) throw KestrelError("SHA-256 is not available");
  hash.update(raw.data(), raw.size());
  const Sha256Digest digest = hash.finish();
  return to_hex(digest.data(), 16);
}

std::string new_device_seed() {
  std::array<unsigned char, 16> bytes{};
  if (!random_bytes(bytes.data(), bytes.size())) {
    // The system's random device is the fallback source; both are cryptographically secure.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return to_hex(bytes.data(), bytes.size());
}

std::string get_device_id(const AppPaths& paths, const DeviceFacts& facts) {
  // A file that exists but cannot be read is left alone: the id derived in its place
  // is used for this run only.
  const bool id_exists = path_exists(paths.device_id_file);
  if (id_exists && is_file(paths.device_id_file)) {
    if (auto text = read_text_file(paths.device_id_file)) return py_strip(*text);
  }
  const std::string mac = get_mac_address(facts).value_or("");
  const std::string host = get_hostname(facts);
  std::string seed;
  if (path_exists(paths.device_seed_file)) {
    if (auto stored = read_text_file(paths.device_seed_file))
      seed = py_strip(*stored);
    else
      seed = new_device_seed();
  } else {
    seed = new_device_seed();
    try {
      write_text_file(paths.device_seed_file, seed);
    } catch (...) {
      console("写入设备种子失败: " + current_error_text());
    }
  }
  const std::string id = derive_device_id(mac, host, seed);
  if (!id_exists) {
    try {
      write_text_file(paths.device_id_file, id);
    } catch (...) {
      console("写入设备 ID 失败: " + current_error_text());
    }
  }
  return id;
}

Json load_user_config(const AppPaths& paths) {
  return read_json_object_file(paths.user_config_file);
}

void save_user_config(const AppPaths& paths, const Json& config) {
  write_json_file(paths.user_config_file, config);
}

}  // namespace kestrel
