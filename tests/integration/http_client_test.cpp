#include <gtest/gtest.h>

#include <thread>

#include "kestrel/backend/runtime/http_client.h"
#include "support/loopback_server.h"

namespace kestrel {
namespace {

TEST(CurlHttpClient, CookiesComeBackOnEveryThreadAndHandle) {
  test::LoopbackServer server;
  test::Reply set = test::Reply::json(Json::object());
  set.headers.push_back({"Set-Cookie", "sid=abc123; Path=/"});
  server.on("/login", set);
  server.on("/next", test::Reply::json(Json::object()));
  auto http = make_curl_http_client();
  HttpRequest login;
  login.url = server.url("/login");
  ASSERT_TRUE(http->send(login).ok);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      HttpRequest next;
      next.url = server.url("/next");
      EXPECT_EQ(http->send(next).status, 200);
    });
  }
  for (auto& t : threads) t.join();
  auto seen = server.requests_to("/next");
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.header("Cookie").value_or(""), "sid=abc123");
}

TEST(CurlHttpClient, QueryIsPercentEncodedInUtf8) {
  EXPECT_EQ(build_url("http://h/a", {{"q", "中 文&x"}, {"n", "1"}}),
            "http://h/a?q=%E4%B8%AD%20%E6%96%87%26x&n=1");
}

}  // namespace
}  // namespace kestrel
