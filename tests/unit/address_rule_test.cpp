// Which service addresses the program accepts at start.
#include <gtest/gtest.h>

#include "kestrel/backend/runtime/address_rule.h"
#include "kestrel/backend/runtime/http_client.h"

namespace kestrel {
namespace {

// The cases cover a case-insensitive scheme and host, every loopback form of IPv4 and IPv6
// including the IPv4-mapped one, and lookalike hosts that only begin like a loopback name.
TEST(ServiceAddress, PlainHttpOnlyForThisComputer) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://cloud.example.com/api", true},
      {"HTTPS://Cloud.Example.com:8443/api", true},
      {"https://203.0.113.7/api/v3/responses", true},
      {"http://127.0.0.1:8765/api", true},
      {"http://127.255.10.3/api", true},  // all of 127.0.0.0/8
      {"http://localhost:8765/api", true},
      {"http://LOCALHOST/api", true},
      {"http://[::1]:8765/api", true},
      {"http://[::ffff:127.0.0.1]/api", true},
      {"http://cloud.example.com/api", false},
      {"http://128.0.0.1/api", false},
      {"http://10.0.0.5:8765/api", false},
      {"http://[::2]/api", false},
      {"http://localhost.example.com/api", false},  // a name that merely starts alike
      {"http://127.0.0.1.example.com/api", false},
      {"ftp://127.0.0.1/api", false},
      {"cloud.example.com/api", false},  // no scheme: never guessed
      {"", false},
  };
  for (const auto& c : cases) {
    const auto problem = service_address_problem(c.url);
    // On a mismatch, the URL and the problem text are printed together.
    EXPECT_EQ(!problem.has_value(), c.accepted) << c.url << ": " << problem.value_or("");
  }
}

TEST(ServiceAddress, RefusedAddressesNameTheirVariable) {
  const auto lines = refused_service_addresses(
      {{"云端服务地址", "VANTOR_CLOUD_API_BASE", "http://cloud.example.com/api"},
       {"模型服务地址", "VANTOR_ARK_ENDPOINT", "https://ark.example.com/api/v3/responses"}});
  // Only the plain-http remote entry is refused; the https entry yields no line.
  ASSERT_EQ(lines.size(), 1u);
  // The line names the label, the refused URL and the variable to change.
  EXPECT_EQ(lines[0],
            "云端服务地址不可用：http://cloud.example.com/api，非本机地址必须使用 https://"
            "（http:// 只用于本机 127.0.0.1、::1、localhost）；请修改环境变量 "
            "VANTOR_CLOUD_API_BASE 后重新启动");
  // A loopback http address yields no lines at all.
  EXPECT_TRUE(refused_service_addresses({{"x", "Y", "http://127.0.0.1:1/api"}}).empty());
}

TEST(CaBundle, TakenFromTheVariablesTheCurlToolReads) {
  struct Case {
    std::optional<std::string> curl_ca_bundle, ssl_cert_file, expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"/a.pem", "/b.pem", "/a.pem"},
      {std::nullopt, "/b.pem", "/b.pem"},
      {"", "/b.pem", "/b.pem"},  // empty counts as unset
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup lambda stands in for the process environment, so no real variable is read or
    // changed.
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "CURL_CA_BUNDLE") return c.curl_ca_bundle;
      if (name == "SSL_CERT_FILE") return c.ssl_cert_file;
      return std::nullopt;
    };
    EXPECT_EQ(ca_bundle_from_environment(env), c.expected);
  }
  // A default-constructed lookup yields no bundle rather than failing.
  EXPECT_EQ(ca_bundle_from_environment({}), std::nullopt);
}

}  // namespace
}  // namespace kestrel
