// Device facts on Windows: the host name and a network adapter's hardware address.
#include "kestrel/native/device_facts.h"

// winsock2.h first: the adapter records of iphlpapi.h are declared only after it.
#include <winsock2.h>

#include <iphlpapi.h>

#include <vector>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

std::optional<std::uint64_t> adapter_node_id() {
  // The adapter list changes size between calls when adapters come and go: retry a few times.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC,
                              GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                  GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                              &size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  // Adapters come in the system's binding order. Loopback and tunnels have no burnt-in
  // address; a universally administered address beats a locally administered one (virtual
  // switches and VPNs make those up).
  std::optional<std::uint64_t> local_choice;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->IfType == IF_TYPE_TUNNEL) continue;
    if (a->PhysicalAddressLength != 6) continue;
    std::uint64_t node = 0;
    for (ULONG i = 0; i < 6; ++i) node = (node << 8) | a->PhysicalAddress[i];
    if (node == 0) continue;
    const unsigned first = a->PhysicalAddress[0];
    if (first & 0x01) continue;  // a group address names no interface
    if (!(first & 0x02)) return node;
    if (!local_choice) local_choice = node;
  }
  return local_choice;
}

std::optional<std::string> dns_host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::nullopt;
  }
  name.resize(size);
  if (name.empty()) return std::nullopt;
  return windows::to_utf8(name);
}

}  // namespace

DeviceFacts system_device_facts() {
  DeviceFacts facts;
  facts.hardware_address = adapter_node_id;
  facts.host_name = dns_host_name;
  return facts;
}

}  // namespace kestrel
