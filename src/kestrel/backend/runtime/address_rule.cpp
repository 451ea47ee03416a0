#include "kestrel/backend/runtime/address_rule.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "kestrel/util/text.h"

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

bool is_loopback_host(std::string_view host) {
  std::string h = to_lower_ascii(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<std::string> service_address_problem(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return "无法解析地址";
  const std::string text(url);
  // Only absolute addresses with a scheme of their own; no guessing of a missing one.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return "无法解析地址";
  }
  const std::string scheme = to_lower_ascii(url_part(parsed.get(), CURLUPART_SCHEME).value_or(""));
  const std::string host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  if (host.empty()) return "地址缺少主机名";
  if (scheme == "https") return std::nullopt;
  if (scheme == "http") {
    if (is_loopback_host(host)) return std::nullopt;
    return "非本机地址必须使用 https://（http:// 只用于本机 127.0.0.1、::1、localhost）";
  }
  return "只支持 https://（本机地址也可用 http://）";
}

std::vector<std::string> refused_service_addresses(const std::vector<ServiceAddress>& addresses) {
  std::vector<std::string> lines;
  for (const auto& a : addresses) {
    if (auto problem = service_address_problem(a.url)) {
      lines.push_back(a.label + "不可用：" + a.url + "，" + *problem + "；请修改环境变量 " +
                      a.env_name + " 后重新启动");
    }
  }
  return lines;
}

}  // namespace kestrel
