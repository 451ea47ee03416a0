#pragma once
// A devcloud server on an ephemeral loopback port plus a real HTTP client, for the
// devcloud tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devcloud/server.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/util/json.h"

namespace devcloud::test {

using kestrel::Json;

inline constexpr const char* kPhone = "13900000001";
inline constexpr const char* kDevice = "device-aaaa";
inline constexpr const char* kModelKey = "stub-key-1";

// One user with one bound device, settings for everybody and a per-user override, and
// an update for each platform.
inline Json small_seed() {
  return Json::parse(R"({
    "users": [{"phone": "13900000001", "name": "张三", "position": "工程师",
               "department": "研发部"}],
    "devices": [{"phone": "13900000001", "device_id": "device-aaaa", "device_name": "办公电脑",
                 "device_type": "Windows", "mac_address": "44:55", "hostname": "office-pc"}],
    "settings": {"interval_sec": 120, "mouse_idle_cycles": 10, "analysis_prompt": "描述屏幕",
                 "ark_model": "doubao-seed-2-0-mini-260215", "ark_api_key": "stub-key-1",
                 "report_system_prompt": ""},
    "updates": [
      {"platform": "windows", "version": "1.2.2", "update_type": "force",
       "content": "windows installer bytes"},
      {"platform": "macos", "version": "1.3.0", "content": "macos installer bytes"}
    ]
  })");
}

struct Reply {
  long status = 0;
  Json body;  // null when the body is not JSON
  std::string error;
};

class DevcloudTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    if (!options.seed) options.seed = parse_seed(small_seed(), {});
    server_ = std::make_unique<Server>(std::move(options));
    server_->start();
    http_ = kestrel::make_curl_http_client();
  }

  // Stops the server first where a test's own clock (which its threads read) ends with
  // the test body, before the fixture would stop it.
  void stop_server() { server_.reset(); }

  Reply send(const std::string& method, const std::string& path, const std::string& body,
             kestrel::QueryParams query = {}) {
    kestrel::HttpRequest req;
    req.method = method;
    req.url = server_->base_url() + path;
    req.query = std::move(query);
    req.body = body;
    if (method == "POST") req.headers.push_back({"Content-Type", "application/json"});
    req.timeout = std::chrono::seconds(10);
    auto res = http_->send(req);
    Reply reply;
    reply.status = res.status;
    reply.error = res.error;
    if (auto parsed = kestrel::parse_json(res.body)) reply.body = std::move(*parsed);
    return reply;
  }

  Json post(const std::string& endpoint, const Json& body) {
    Reply r = send("POST", "/api/" + endpoint, kestrel::dump_compact(body));
    EXPECT_EQ(r.status, 200) << endpoint << " " << r.error << " " << r.body.dump();
    return r.body;
  }

  Json get(const std::string& endpoint, kestrel::QueryParams query) {
    Reply r = send("GET", "/api/" + endpoint, "", std::move(query));
    EXPECT_EQ(r.status, 200) << endpoint << " " << r.error << " " << r.body.dump();
    return r.body;
  }

  // Declared before the client: the client goes first, closing its kept-alive
  // connections, so the server stops at once.
  std::unique_ptr<Server> server_;
  std::unique_ptr<kestrel::HttpClient> http_;
};

// Every member of `expected` is in `actual` with an equal value; objects are compared
// the same way member by member, everything else exactly.
inline ::testing::AssertionResult has_members(const Json& actual, const Json& expected,
                                              const std::string& path = "") {
  if (!expected.is_object()) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path << ": got " << actual.dump() << ", want " << expected.dump();
  }
  if (!actual.is_object()) {
    return ::testing::AssertionFailure() << path << ": got " << actual.dump() << ", want an object";
  }
  for (const auto& [key, value] : expected.items()) {
    if (!actual.contains(key)) {
      return ::testing::AssertionFailure() << path << "." << key << " missing in " << actual.dump();
    }
    auto r = has_members(actual[key], value, path + "." + key);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace devcloud::test
