// The HTTP client keeps the service's cookies for the life of the process and sends them
// back on every handle, including handles reused after a reset.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kestrel/backend/runtime/http_client.h"
#include "support/loopback_server.h"

namespace kestrel {
namespace {

TEST(HttpClientCookies, AreStoredAndSentBackOnEveryConnection) {
  test::LoopbackServer server;
  test::Reply set = test::Reply::json({{"success", true}});
  set.headers = {{"Set-Cookie", "sid=abc123; Path=/"}};
  server.on("/login", set);
  server.on("/echo", test::Reply::json({{"success", true}}));
  auto http = make_curl_http_client();
  auto get = [&](const char* path) {
    HttpRequest req;
    req.url = server.url(path);
    return http->send(req);
  };
  ASSERT_EQ(get("/echo").status, 200);
  ASSERT_EQ(get("/login").status, 200);
  // Several at once need several handles; later calls reuse them after a reset.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { get("/echo"); });
    for (auto& t : threads) t.join();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_FALSE(requests[0].header("Cookie").has_value());
  for (size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Cookie").value_or(""), "sid=abc123") << i;
  }
}

}  // namespace
}  // namespace kestrel
