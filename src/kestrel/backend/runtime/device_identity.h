#pragma once
// The identity files of this computer (user_config.json, .device_id, .device_seed),
// the device id derivation and the facts that accompany the id.
#include <optional>
#include <string>

#include "kestrel/backend/runtime/paths.h"
#include "kestrel/native/device_facts.h"
#include "kestrel/native/os.h"
#include "kestrel/util/json.h"

namespace kestrel {

// Copies user_config.json, .device_id and .device_seed from the legacy folder
// (~/.vantor_activity) into the data folder when the data folder lacks them. Never
// overwrites; leaves the legacy files in place. Makes sure the data folder exists and
// throws std::filesystem::filesystem_error when it cannot be created. A file that cannot
// be copied is skipped with a console line (the program can still start).
void init_cloud_paths(const AppPaths& paths);

// The two lowest octets of a hardware address, "44:55" for 00:11:22:33:44:55.
std::string shorten_hardware_address(std::uint64_t address);

// Shortened hardware address; nullopt when the platform reports none or 0.
std::optional<std::string> get_mac_address(const DeviceFacts& facts);
// Host name; "unknown" when it cannot be read.
std::string get_hostname(const DeviceFacts& facts);
// "macOS", "Windows" or "Linux".
std::string get_device_type(Os os);

// The stored device id (trimmed), or a newly derived one that is stored at once.
// SHA-256 of "{address}:{host}:{seed}", first 32 hex characters; the seed is 16
// secure random bytes kept in .device_seed. Never throws: when the files cannot be
// written the derived id is still returned.
std::string get_device_id(const AppPaths& paths, const DeviceFacts& facts);

// Pure part of the derivation, for tests.
std::string derive_device_id(const std::string& mac, const std::string& host,
                             const std::string& seed);
// 16 secure random bytes as 32 lower-case hex characters.
std::string new_device_seed();

// The object in user_config.json; empty when missing, unreadable, not JSON or not an object.
Json load_user_config(const AppPaths& paths);
// Replaces user_config.json (two-space indent, non-ASCII as is). Throws
// std::filesystem::filesystem_error on failure.
void save_user_config(const AppPaths& paths, const Json& config);

}  // namespace kestrel
