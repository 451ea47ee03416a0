#include <gtest/gtest.h>

#include <thread>

#include "kestrel/backend/runtime/http_client.h"
#include "support/loopback_server.h"

namespace kestrel {
namespace {
using namespace std::chrono_literals;
using test::Reply;

HttpRequest post(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = std::string(4096, 'x');  // a body sent at once must not count as "data flowing"
  r.timeout = timeout;
  return r;
}

TEST(HttpClient, NoDataTimeoutCountsFromTheLastByte) {
  test::LoopbackServer server;
  Reply slow = Reply::text("first-second", 200);
  slow.stall_after = 6;
  slow.stall_for = 400ms;
  server.on("/slow", slow);
  Reply stuck = Reply::text("first-second", 200);
  stuck.stall_after = 6;
  stuck.stall_for = 20s;
  server.on("/stuck", stuck);
  server.on("/silent", Reply::stall(20s));
  auto http = make_http_client();

  // Pauses shorter than the time-out are fine, however long the whole reply takes.
  HttpResponse ok = http->send(post(server.url("/slow"), 1500ms));
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.body, "first-second");

  for (const char* path : {"/stuck", "/silent"}) {
    const auto start = std::chrono::steady_clock::now();
    HttpResponse r = http->send(post(server.url(path), 300ms));
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.error.rfind("Timeout: ", 0), 0u) << r.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << path;
  }
}

TEST(HttpClient, DeadlineEndsAReplyThatTricklesForever) {
  test::LoopbackServer server;
  server.on("/trickle", Reply::trickle(50ms));
  auto http = make_http_client();
  // Bytes keep coming well within the no-data time-out: only the deadline ends the call.
  HttpRequest request = post(server.url("/trickle"), 2s);
  request.deadline = 800ms;
  const auto start = std::chrono::steady_clock::now();
  HttpResponse r = http->send(request);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("Timeout: ", 0), 0u) << r.error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(LoopbackServer, RecordsRequestsAndScriptsReplies) {
  test::LoopbackServer server;
  server.on("/echo", [](const test::RecordedRequest& r) {
    Reply reply = Reply::json({{"method", r.method}, {"a", r.query_value("a").value_or("")}}, 201);
    reply.headers.emplace_back("X-Test", "1");
    return reply;
  });
  auto http = make_http_client();
  HttpRequest get;
  get.url = server.url("/echo");
  get.query = {{"b", "2"}, {"a", "中 文&="}};
  get.headers = {{"X-Custom", "yes"}};
  HttpResponse r = http->send(get);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.header("x-test"), "1");
  EXPECT_EQ(parse_json(r.body), Json::parse(R"({"method": "GET", "a": "中 文&="})"));

  HttpResponse missing = http->send(HttpRequest{"GET", server.url("/nothing"), {}, {}, "", 5s});
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(requests[0].header("x-custom"), "yes");
  EXPECT_EQ(requests[1].path, "/nothing");
  EXPECT_EQ(server.requests_to("/echo").size(), 1u);

  // Stopping ends a stalled reply at once.
  server.on("/hang", Reply::stall(60s));
  std::thread client([&] { http->send(HttpRequest{"GET", server.url("/hang"), {}, {}, "", 60s}); });
  while (server.requests_to("/hang").empty()) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  server.stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LoopbackServer, RefusingPortRefuses) {
  test::RefusingPort port;
  auto http = make_http_client();
  HttpResponse r = http->send(HttpRequest{"GET", port.base_url() + "/x", {}, {}, "", 2s});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("ConnectionError: ", 0), 0u) << r.error;
}

TEST(HttpClient, CookiesComeBackOnEveryThreadAndHandle) {
  test::LoopbackServer server;
  test::Reply set = test::Reply::json(Json::object());
  set.headers.push_back({"Set-Cookie", "sid=abc123; Path=/"});
  server.on("/login", set);
  server.on("/next", test::Reply::json(Json::object()));
  auto http = make_http_client();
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

TEST(HttpClient, QueryIsPercentEncodedInUtf8) {
  EXPECT_EQ(build_url("http://h/a", {{"q", "中 文&x"}, {"n", "1"}}),
            "http://h/a?q=%E4%B8%AD%20%E6%96%87%26x&n=1");
}

}  // namespace
}  // namespace kestrel
