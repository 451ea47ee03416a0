#include <algorithm>
#include <cctype>

#include "kestrel/native/url_parts.h"

namespace kestrel {

// Windows has no URL parser that takes any scheme (WinHTTP's knows only http and https),
// so this reads the scheme and the host the way RFC 3986 lays them out:
// scheme ":" "//" [userinfo "@"] host [":" port] ["/" path...]
std::optional<UrlParts> parse_absolute_url(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(scheme);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
  } else {
    parts.host = std::string(authority.substr(0, authority.find(':')));
  }
  return parts;
}

}  // namespace kestrel
