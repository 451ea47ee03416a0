/*
 * Linux sources for the device facts: hardware addresses read from sysfs files and parsed as six
 * hex octets, and the host name from gethostname. The node choice walks interfaces in sorted path
 * order and returns the first universally administered unicast address, or else the first locally
 * administered one.
 */
#include "kestrel/native/device_facts.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <vector>

#include "kestrel/util/json.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_hardware_address(std::string_view text) {
  std::string clean = py_strip(text);
  std::uint64_t value = 0;
  int octets = 0;
  size_t i = 0;
  while (i < clean.size()) {
    // Every octet after the first must follow exactly one ':' or '-'; the two separators may be
    // mixed.
    if (octets > 0) {
      if (clean[i] != ':' && clean[i] != '-') return std::nullopt;
      ++i;
    }
    if (i + 2 > clean.size()) return std::nullopt;
    unsigned octet = 0;
    for (int k = 0; k < 2; ++k) {
      char c = clean[i + k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
      octet = octet * 16 + d;
    }
    // Each octet shifts in from the right: "00:11:22:33:44:55" becomes 0x001122334455.
    value = (value << 8) | octet;
    i += 2;
    ++octets;
  }
  // Fewer or more than six octets is rejected, as is any trailing character after the sixth octet.
  if (octets != 6) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> node_id_from_sysfs(const fs::path& net_dir) {
  std::error_code ec;
  std::vector<fs::path> interfaces;
  // A folder that cannot be read stops the listing, so at worst no interfaces are tried and the
  // result is nullopt.
  for (fs::directory_iterator it(net_dir, ec), end; !ec && it != end; it.increment(ec)) {
    interfaces.push_back(it->path());
  }
  std::sort(interfaces.begin(), interfaces.end());
  std::optional<std::uint64_t> local_choice;
  for (const fs::path& dir : interfaces) {
    if (dir.filename() == "lo") continue;
    auto text = read_text_file(dir / "address");
    if (!text) continue;
    auto node = parse_hardware_address(*text);
    if (!node || *node == 0) continue;
    // The first octet is the top byte of the 48-bit value; its bit 0x01 marks a group address and
    // bit 0x02 a locally administered one.
    const unsigned first = static_cast<unsigned>(*node >> 40);
    if (first & 0x01) continue;        // a group address names no interface
    if (!(first & 0x02)) return node;  // universally administered: the burnt-in address
    // A local address such as one starting 02: is kept only if none was seen before, and is
    // returned only when no universal address follows.
    if (!local_choice) local_choice = node;
  }
  return local_choice;
}

DeviceFacts system_device_facts() {
  DeviceFacts facts;
  facts.hardware_address = [] { return node_id_from_sysfs("/sys/class/net"); };
  facts.host_name = []() -> std::optional<std::string> {
    char buf[HOST_NAME_MAX + 1] = {0};
    // gethostname gets one byte less than the zeroed buffer, so the last byte always ends the
    // string even when the name is truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  };
  return facts;
}

}  // namespace kestrel
