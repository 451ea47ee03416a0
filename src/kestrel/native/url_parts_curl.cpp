#include <curl/curl.h>

#include <memory>

#include "kestrel/native/url_parts.h"

namespace kestrel {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return std::nullopt;
  const std::string text(url);
  // Only absolute addresses with a scheme of their own; no guessing of a missing one.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = url_part(parsed.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

}  // namespace kestrel
