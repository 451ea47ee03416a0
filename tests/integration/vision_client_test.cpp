#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "devcloud/server.h"
#include "kestrel/backend/capture/activity_record.h"
#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::Reply;

const char* kPath = "/api/v3/responses";

class ModelServerTest : public ::testing::Test {
 protected:
  test::LoopbackServer server;
  std::unique_ptr<HttpClient> http = make_curl_http_client();
  ArkClient client{*http, server.url(kPath), [] { return std::string("secret-key"); }, 1s};

  ModelCallResult analyze() {
    return client.call_ark_analyze({png_to_data_url("png-1"), png_to_data_url("png-2")}, "描述屏幕",
                                   "doubao-seed-2-0-mini-260215",
                                   {"第 1/2 张截图：显示器 1", "第 2/2 张截图：显示器 2"});
  }
};

TEST_F(ModelServerTest, EveryOutcomeOfACall) {
  const std::string html = "<html><body>502 Bad Gateway</body></html>";
  struct Case {
    const char* name;
    Reply reply;
    int status;
    bool has_response;
    std::optional<std::string> error;
    std::string answer;  // extracted from the response when there is one
  } cases[] = {
      {"reasoning and message",
       Reply::json(Json::parse(R"({"output":[{"type":"reasoning","summary":[{"type":"summary_text",
         "text":"先想想"}]},{"type":"message","role":"assistant","content":[
         {"type":"output_text","text":"用户在写代码"},{"type":"output_text","text":"并运行测试"}]}],
         "usage":{"input_tokens":10,"output_tokens":5,"total_tokens":15}})")),
       200, true, std::nullopt, "用户在写代码\n并运行测试"},
      {"top-level output_text",
       Reply::json(Json::parse(R"({"output_text":"  看文档  ","output":[]})")), 200, true,
       std::nullopt, "看文档"},
      {"401 with error.message",
       Reply::json(
           Json::parse(R"({"error":{"code":"AuthenticationError","message":"API key 无效"}})"),
           401),
       401, true, "API key 无效", ""},
      {"403 whose error is not an object", Reply::text(R"({"error":"denied"})", 403), 403, true,
       R"({"error":"denied"})", ""},
      {"502 with HTML", Reply::text(html, 502, "text/html"), 502, false, html, ""},
      {"201 counts as a failure", Reply::json(Json::parse(R"({"output_text":"x"})"), 201), 201,
       true, R"({"output_text":"x"})", "x"},
      {"200 not JSON", Reply::text("upstream busy", 200), 200, false, "响应非 JSON 或解析失败", ""},
      {"200 JSON but no object", Reply::json(Json::array({1, 2})), 200, false,
       "响应非 JSON 或解析失败", ""},
      {"200 only reasoning", Reply::json(Json::parse(R"({"output":[{"type":"reasoning","content":[
         {"type":"output_text","text":"内心独白"}]}]})")),
       200, true, "响应中未解析到文本，请检查 raw_response", ""},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.on(kPath, c.reply);
    ModelCallResult r = analyze();
    EXPECT_EQ(r.http_status, c.status) << c.name;
    EXPECT_EQ(r.response.has_value(), c.has_response) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    ASSERT_TRUE(r.request_body) << c.name;
    if (r.response) {
      EXPECT_EQ(extract_analysis_text(*r.response), c.answer) << c.name;
    }

    auto seen = server.requests_to(kPath);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].json(), *r.request_body);
  }
}

TEST_F(ModelServerTest, StallAndRefusedConnectionAreTransportFailures) {
  server.on(kPath, Reply::stall(10s, Reply::json(Json::parse(R"({"output_text":"late"})"))));
  auto start = std::chrono::steady_clock::now();
  ModelCallResult r = client.call_ark_analyze_text("总结今天", "m");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
  EXPECT_EQ(r.http_status, 0);
  EXPECT_FALSE(r.response);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
  ASSERT_TRUE(r.request_body);
  EXPECT_EQ((*r.request_body)["input"][0]["content"][0]["text"], "总结今天");
  server.stop();

  test::RefusingPort refusing;
  ArkClient nowhere(
      *http, refusing.base_url() + kPath, [] { return std::string("k"); }, 1s);
  r = nowhere.call_ark_analyze_text("p", "m");
  EXPECT_EQ(r.http_status, 0);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
}

TEST_F(ModelServerTest, TheTimeOutBoundsTheWholeCallWhileBytesTrickleIn) {
  server.on(kPath, Reply::trickle(100ms));  // never silent for the 1 s time-out
  const auto start = std::chrono::steady_clock::now();
  ModelCallResult r = analyze();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
  EXPECT_EQ(r.http_status, 0);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("Timeout: ", 0), 0u) << *r.error;
}

// The activity record against the local cloud service, read back as the cloud keeps it.
class ActivityUploadTest : public ::testing::Test {
 protected:
  ActivityUploadTest() {
    devcloud::ServerOptions options;
    options.seed = devcloud::parse_seed(Json::parse(R"({
      "users": [{"phone": "13900000001", "name": "张三", "position": "工程师", "department": "研发部"}],
      "devices": [{"phone": "13900000001", "device_id": "device-aaaa", "device_name": "办公电脑",
                   "device_type": "Linux", "mac_address": "44:55", "hostname": "office-pc"}]
    })"),
                                        {});
    cloud_server = std::make_unique<devcloud::Server>(std::move(options));
    cloud_server->start();
    paths.base_dir = paths.data_dir = tmp / "data";
    paths.log_dir = paths.data_dir / "log";
    paths.config_path = paths.data_dir / "config.json";
    paths.integrations_path = paths.data_dir / "integrations.json";
    paths.user_config_file = paths.data_dir / "user_config.json";
    paths.device_id_file = paths.data_dir / ".device_id";
    paths.device_seed_file = paths.data_dir / ".device_seed";
    write_text_file(paths.device_id_file, "device-aaaa");
  }

  CloudAPI& make_cloud(bool signed_in) {
    if (signed_in) write_text_file(paths.user_config_file, R"({"phone": "13900000001"})");
    DeviceFacts facts{[] { return std::optional<std::uint64_t>(0x4455); },
                      [] { return std::optional<std::string>("office-pc"); }};
    cloud = std::make_unique<CloudAPI>(*http, paths, Os::Other, cloud_server->api_base(), facts);
    return *cloud;
  }

  test::TempDir tmp;
  AppPaths paths;
  std::unique_ptr<devcloud::Server> cloud_server;
  std::unique_ptr<HttpClient> http = make_curl_http_client();
  std::unique_ptr<CloudAPI> cloud;
};

TEST_F(ActivityUploadTest, RecordArrivesWithItsMembers) {
  CloudAPI& c = make_cloud(true);
  Json ctx = Json::parse(R"({"capture_mode":"per_monitor_image_array","capture_screenshot_count":1,
    "capture_images":[{"position":1,"total":1,"monitor_index":0,"display_name":"显示器 1",
    "width":8,"height":6,"is_primary":true,"device":""}],"mouse_current":[10,20],
    "consecutive_same_mouse_cycles":0,"capture_trigger":"enter_key","manual_capture":true})");
  Json response = Json::parse(R"({"output_text":"编辑表格","usage":{"input_tokens":7,
    "output_tokens":3,"total_tokens":10}})");
  ASSERT_TRUE(write_activity_json(c, "2026-12-15T10:20:30.123+08:00", 200, std::string("编辑表格"),
                                  response, std::nullopt, ctx, std::string("描述"),
                                  std::string("doubao-seed-2-0-pro-260215")));
  Json logs = c.get_user_logs("2026-12-15", "2026-12-15", 10, 1);
  ASSERT_EQ(logs["data"].size(), 1u) << logs.dump();
  const Json& row = logs["data"][0];
  EXPECT_EQ(row["analysis"], "编辑表格");
  EXPECT_EQ(row["raw_response"], response);
  EXPECT_EQ(row["screenshot_count"], 1);
  EXPECT_EQ(row["mouse_y"], 20);
  EXPECT_EQ(row["manual_capture"], 1);
  EXPECT_EQ(row["capture_trigger"], "enter_key");
  EXPECT_EQ(row["user_phone"], "13900000001");
  EXPECT_EQ(row["device_id"], "device-aaaa");
  EXPECT_FALSE(row.contains("llm_skipped"));
}

TEST_F(ActivityUploadTest, SignedOutSendsNothing) {
  CloudAPI& c = make_cloud(false);
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  const bool ok = write_activity_json(c, "2026-12-15T10:20:30.123+08:00", 0, std::nullopt,
                                      std::nullopt, std::string("x"))
                      .accepted();
  std::cout.rdbuf(old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(captured.str(), std::string(kNotSignedInConsoleLine) + "\n");

  // Signed in again, the store is still empty: nothing was sent before.
  CloudAPI& signed_in = make_cloud(true);
  EXPECT_EQ(signed_in.get_user_logs("", "", 10, 1)["data"].size(), 0u);
}

TEST_F(ActivityUploadTest, RefusedUploadIsFalse) {
  CloudAPI& c = make_cloud(true);
  cloud_server->stop();
  EXPECT_FALSE(write_activity_json(c, "2026-12-15T10:20:30.123+08:00", 0, std::nullopt,
                                   std::nullopt, std::string("x")));
}

}  // namespace
}  // namespace kestrel
