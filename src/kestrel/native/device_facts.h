#pragma once
// Facts about this computer that accompany its device id. Behind a facade so tests can
// give any hardware address and host name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrel {

struct DeviceFacts {
  // The 48-bit hardware address of a network interface (the node identifier);
  // nullopt when the platform reports none or reading fails.
  std::function<std::optional<std::uint64_t>()> hardware_address;
  // The computer's host name; nullopt when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
};

// The real facts of this computer.
DeviceFacts system_device_facts();

// Linux: picks the node identifier from the interfaces under `net_dir`
// (normally /sys/class/net) without spawning a process. Interfaces are taken in
// name order; loopback and all-zero addresses are skipped and a universally
// administered address is preferred over a locally administered one.
std::optional<std::uint64_t> node_id_from_sysfs(const std::filesystem::path& net_dir);

// "00:11:22:33:44:55" (any case, ':' or '-') -> 48-bit value; nullopt when malformed.
std::optional<std::uint64_t> parse_hardware_address(std::string_view text);

}  // namespace kestrel
