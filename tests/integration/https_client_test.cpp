// The HTTP client over TLS against a loopback HTTPS server whose certificate a CA made
// for the test signs: trusted only through the named CA file, refused otherwise.
#include <gtest/gtest.h>

#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kestrel {
namespace {

using test::Reply;

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() { ca.write_pem(ca_file); }

  HttpResponse get(HttpClient& http, const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.timeout = std::chrono::seconds(5);
    return http.send(r);
  }

  test::TempDir tmp;
  test::TestCa ca{"Kestrel Test CA"};
  std::filesystem::path ca_file = tmp / "test-ca.pem";
};

TEST_F(HttpsTest, TrustsTheNamedCaAndRefusesEveryOtherCertificate) {
  test::LoopbackServer server(ca.issue({"127.0.0.1", "localhost"}));
  server.on("/hello", Reply::json({{"success", true}}));
  ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);

  auto trusting = make_curl_http_client({ca_file.string()});
  HttpResponse ok = get(*trusting, server.url("/hello"));
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"success":true})");
  // The name in the address is checked too: "localhost" is in the certificate.
  ok = get(*trusting, "https://localhost:" + std::to_string(server.port()) + "/hello");
  EXPECT_TRUE(ok.ok) << ok.error;

  // The system's bundle does not know the test CA.
  auto system_trust = make_curl_http_client();
  HttpResponse refused = get(*system_trust, server.url("/hello"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.rfind("SSLError: ", 0), 0u) << refused.error;
  EXPECT_EQ(server.requests_to("/hello").size(), 2u);  // the refused call sent nothing
}

TEST_F(HttpsTest, ForeignCaAndWrongHostNameAreRefused) {
  auto trusting = make_curl_http_client({ca_file.string()});
  struct Case {
    const char* name;
    test::TlsIdentity identity;
  };
  test::TestCa stranger("Somebody Else's CA");
  Case cases[] = {
      {"signed by an unknown CA", stranger.issue({"127.0.0.1", "localhost"})},
      {"for another host", ca.issue({"cloud.example.com"})},
  };
  for (const auto& c : cases) {
    test::LoopbackServer server(c.identity);
    server.on("/hello", Reply::json({{"success", true}}));
    HttpResponse r = get(*trusting, server.url("/hello"));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error.rfind("SSLError: ", 0), 0u) << c.name << ": " << r.error;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

TEST_F(HttpsTest, CloudClientWorksOverVerifiedTls) {
  test::LoopbackServer server(ca.issue({"127.0.0.1"}));
  server.on("/api/user_check.php",
            Reply::json({{"success", true}, {"exists", true}, {"user", {{"name", "张三"}}}}));
  AppPaths paths;
  paths.base_dir = paths.data_dir = tmp / "data";
  paths.user_config_file = paths.data_dir / "user_config.json";
  paths.device_id_file = paths.data_dir / ".device_id";
  paths.device_seed_file = paths.data_dir / ".device_seed";
  auto http = make_curl_http_client({ca_file.string()});
  CloudAPI cloud(*http, paths, Os::Other, server.url("/api"), DeviceFacts{});
  Json reply = cloud.check_user("13900000001");
  EXPECT_EQ(reply["exists"], true) << reply.dump();
  ASSERT_EQ(server.requests_to("/api/user_check.php").size(), 1u);
  EXPECT_EQ(server.requests_to("/api/user_check.php")[0].json()["phone"], "13900000001");

  // Without the CA the same call fails with the certificate error in its message.
  auto untrusting = make_curl_http_client();
  CloudAPI refused(*untrusting, paths, Os::Other, server.url("/api"), DeviceFacts{});
  reply = refused.check_user("13900000001");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["message"].get<std::string>().rfind("请求失败: SSLError: ", 0), 0u)
      << reply.dump();
}

}  // namespace
}  // namespace kestrel
