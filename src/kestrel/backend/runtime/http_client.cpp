#include "kestrel/backend/runtime/http_client.h"

namespace kestrel {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string build_url(const std::string& url, const QueryParams& query) {
  if (query.empty()) return url;
  std::string out = url;
  out += url.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [k, v] : query) {
    if (!first) out += '&';
    first = false;
    out += url_encode(k);
    out += '=';
    out += url_encode(v);
  }
  return out;
}

std::optional<std::string> ca_bundle_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
  if (!env) return std::nullopt;
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace kestrel
