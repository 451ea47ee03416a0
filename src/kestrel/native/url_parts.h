#pragma once
// The parts of an absolute address that the address rules read, from the system's URL
// parser (libcurl's on Linux), and whether a host is a loopback address literal.
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

struct UrlParts {
  std::string scheme;  // as written
  std::string host;    // without brackets around an IPv6 literal; empty when none
};

// Nothing when `url` is not an absolute address with a scheme of its own.
std::optional<UrlParts> parse_absolute_url(std::string_view url);

// True when `host` is an IPv4 address in 127.0.0.0/8, "::1", or an IPv4-mapped IPv6
// address of that range (no brackets).
bool is_loopback_address_literal(const std::string& host);

}  // namespace kestrel
