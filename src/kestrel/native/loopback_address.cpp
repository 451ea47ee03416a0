// Address literals are read by the system's own parser; only its header differs.
#if defined(_WIN32)
#include <winsock2.h>
// winsock2.h first: ws2tcpip.h needs its types.
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "kestrel/native/url_parts.h"

namespace kestrel {

bool is_loopback_address_literal(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace kestrel
