#include "kestrel/backend/runtime/address_rule.h"

#include "kestrel/native/url_parts.h"
#include "kestrel/util/text.h"

namespace kestrel {

bool is_loopback_host(std::string_view host) {
  std::string h = to_lower_ascii(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  return is_loopback_address_literal(h);
}

std::optional<std::string> service_address_problem(std::string_view url) {
  const std::optional<UrlParts> parsed = parse_absolute_url(url);
  if (!parsed) return "无法解析地址";
  const std::string scheme = to_lower_ascii(parsed->scheme);
  const std::string& host = parsed->host;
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
