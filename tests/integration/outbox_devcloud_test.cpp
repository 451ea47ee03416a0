// The activity outbox with the real cloud client against the local cloud service on
// loopback: the cloud stopped and started again, the outbox reopened as after a crash,
// replies lost on the way; every record arrives exactly once. Also how the client tells
// the ends of an upload apart, against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "devcloud/server.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/controllers/web_recorder/activity_outbox.h"
#include "kestrel/controllers/web_recorder/recorder_wiring.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrel {
namespace {

constexpr const char* kPhone = "13900000001";
constexpr const char* kDevice = "device-aaaa";
constexpr const char* kDay = "2026-03-02";

Json seed_doc() {
  return Json::parse(R"({
    "users": [{"phone": "13900000001", "name": "张三", "position": "工程师", "department": "研发部"}],
    "devices": [{"phone": "13900000001", "device_id": "device-aaaa", "device_name": "办公电脑",
                 "device_type": "Linux", "mac_address": "44:55", "hostname": "office-pc"}]
  })");
}

Json record_at(int minute) {
  char at[64];
  std::snprintf(at, sizeof at, "%sT10:%02d:00.000+08:00", kDay, minute);
  return Json{{"recorded_at", at},
              {"prompt", "描述屏幕"},
              {"model", "doubao-seed-2-0-mini-260215"},
              {"api_http_status", 200},
              {"analysis", "编辑表格"},
              {"api_error", nullptr},
              {"raw_response", nullptr},
              {"capture_trigger", "schedule"}};
}

class OutboxDevcloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_cloud(0);
    paths_.base_dir = paths_.data_dir = tmp_.path() / "data";
    paths_.log_dir = paths_.data_dir / "log";
    paths_.user_config_file = paths_.data_dir / "user_config.json";
    paths_.device_id_file = paths_.data_dir / ".device_id";
    paths_.device_seed_file = paths_.data_dir / ".device_seed";
    write_text_file(paths_.device_id_file, kDevice);
  }
  void TearDown() override {
    outbox_.reset();
    front_.reset();
    server_.reset();
  }

  void start_cloud(int port) {
    devcloud::ServerOptions options;
    options.port = port;
    options.db_path = (tmp_.path() / "cloud.db").string();
    options.seed = devcloud::parse_seed(seed_doc(), {});
    server_ = std::make_unique<devcloud::Server>(std::move(options));
    server_->start();
  }

  // The client, its recorder port and an outbox with short pauses (real time).
  void connect(const std::string& api_base) {
    DeviceFacts facts{[] { return std::optional<std::uint64_t>(0x4455); },
                      [] { return std::optional<std::string>("office-pc"); }};
    cloud_ = std::make_unique<CloudAPI>(*http_, paths_, Os::Other, api_base, facts);
    cloud_->set_user_phone(std::string(kPhone));
    port_ = std::make_unique<CloudRecorderPort>(*cloud_);
    open_outbox();
  }
  void open_outbox() {
    outbox_.reset();
    OutboxLimits limits;
    limits.first_pause = std::chrono::milliseconds(50);
    limits.longest_pause = std::chrono::milliseconds(400);
    outbox_ = std::make_unique<ActivityOutbox>(paths_.outbox_path(), *port_,
                                               SystemClock::instance(), nullptr, limits);
    outbox_->start();
  }

  // The day's rows in the cloud, as recorded_at texts in time order.
  std::vector<std::string> cloud_rows() {
    Json reply = Json::parse(read_logs());
    std::vector<std::string> out;
    for (const auto& row : reply["data"]) out.push_back(row["recorded_at"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read_logs() {
    HttpRequest req;
    req.url = server_->api_base() + "/get_logs.php";
    req.query = {
        {"user_phone", kPhone}, {"start_date", kDay}, {"end_date", kDay}, {"limit", "1000"}};
    req.timeout = std::chrono::seconds(10);
    return http_->send(req).body;
  }
  static std::vector<std::string> expected(std::initializer_list<int> minutes) {
    std::vector<std::string> out;
    for (int m : minutes) out.push_back(record_at(m)["recorded_at"]);
    return out;
  }

  test::TempDir tmp_;
  AppPaths paths_;
  std::unique_ptr<devcloud::Server> server_;
  std::unique_ptr<test::LoopbackServer> front_;
  std::unique_ptr<HttpClient> http_ = make_curl_http_client();
  std::unique_ptr<CloudAPI> cloud_;
  std::unique_ptr<CloudRecorderPort> port_;
  std::unique_ptr<ActivityOutbox> outbox_;
};

TEST_F(OutboxDevcloudTest, TheCloudStoppedAndStartedAgainGetsEveryRecordOnce) {
  connect(server_->api_base());
  EXPECT_TRUE(outbox_->submit(kPhone, record_at(1)).accepted);

  const int port = server_->port();
  server_.reset();
  for (int m = 2; m <= 4; ++m) {
    ActivityOutbox::Outcome out = outbox_->submit(kPhone, record_at(m));
    EXPECT_TRUE(out.kept);
    EXPECT_EQ(out.waiting, m - 1);
  }
  // The program ends during the outage and starts again.
  open_outbox();
  EXPECT_EQ(outbox_->waiting_count(), 3);
  EXPECT_TRUE(outbox_->submit(kPhone, record_at(5)).kept);

  start_cloud(port);
  ASSERT_TRUE(test::wait_for_condition([&] { return outbox_->waiting_count() == 0; }));
  EXPECT_EQ(cloud_rows(), expected({1, 2, 3, 4, 5}));
}

// A front that hands every request to devcloud; while `lose` is on, the answers to
// save_log are held back past the client's time-out, after devcloud stored the record.
TEST_F(OutboxDevcloudTest, RecordsWhoseAnswerWasLostAreNotStoredTwice) {
  std::atomic<bool> lose{true};
  front_ = std::make_unique<test::LoopbackServer>();
  const std::string upstream = server_->base_url();
  auto relay = make_curl_http_client();
  front_->on_any([&, upstream](const test::RecordedRequest& r) {
    HttpRequest req;
    req.method = r.method;
    req.url = upstream + r.target;
    req.body = r.body;
    req.headers = {{"Content-Type", "application/json"}};
    req.timeout = std::chrono::seconds(10);
    HttpResponse resp = relay->send(req);
    test::Reply reply =
        test::Reply::text(resp.body, static_cast<int>(resp.status), "application/json");
    if (lose && r.path == "/api/save_log.php") {
      return test::Reply::stall(std::chrono::seconds(5), reply);
    }
    return reply;
  });
  connect(front_->base_url() + "/api");
  cloud_->override_timeouts(std::chrono::milliseconds(300));

  for (int m = 1; m <= 3; ++m) EXPECT_TRUE(outbox_->submit(kPhone, record_at(m)).kept);
  lose = false;
  ASSERT_TRUE(test::wait_for_condition([&] { return outbox_->waiting_count() == 0; }));
  EXPECT_EQ(cloud_rows(), expected({1, 2, 3}));
  // Found in the cloud: none was sent a second time.
  EXPECT_EQ(front_->requests_to("/api/save_log.php").size(), 3u);
  EXPECT_FALSE(front_->requests_to("/api/get_logs.php").empty());
  front_->stop();
}

// How the client tells the ends of one upload apart.
TEST(DeliverLog, TellsAcceptedRefusedNotSentAndUnknownApart) {
  test::TempDir tmp;
  AppPaths paths;
  paths.data_dir = tmp.path();
  paths.user_config_file = tmp.path() / "user_config.json";
  paths.device_id_file = tmp.path() / ".device_id";
  paths.device_seed_file = tmp.path() / ".device_seed";
  write_text_file(paths.device_id_file, kDevice);
  auto http = make_curl_http_client();
  DeviceFacts facts{[] { return std::optional<std::uint64_t>(1); },
                    [] { return std::optional<std::string>("pc"); }};
  test::LoopbackServer server;
  test::RefusingPort refusing;

  struct Case {
    const char* name;
    test::Reply reply;
    Delivery delivery;
    long status;
    std::optional<std::string> retry_after;
  };
  test::Reply busy = test::Reply::text("<html>busy</html>", 503, "text/html");
  busy.headers = {{"Retry-After", "30"}};
  test::Reply throttled = test::Reply::json(Json{{"success", false}, {"message", "请求过多"}}, 429);
  throttled.headers = {{"Retry-After", "Sun, 06 Nov 2033 08:49:37 GMT"}};
  Case cases[] = {
      {"stored",
       test::Reply::json(Json{{"success", true}, {"id", 7}}),
       Delivery::Accepted,
       200,
       {}},
      {"refused",
       test::Reply::json(Json{{"success", false}, {"message", "用户不存在"}}),
       Delivery::Refused,
       200,
       {}},
      {"throttled", throttled, Delivery::Refused, 429, "Sun, 06 Nov 2033 08:49:37 GMT"},
      {"proxy page", busy, Delivery::Unknown, 503, "30"},
      {"no success", test::Reply::json(Json{{"message", "ok"}}), Delivery::Unknown, 200, {}},
      {"cut off", test::Reply::text("{\"success\": tr", 200), Delivery::Unknown, 200, {}},
      {"no answer in time", test::Reply::stall(std::chrono::seconds(3)), Delivery::Unknown, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/api/save_log.php", c.reply);
    CloudAPI cloud(*http, paths, Os::Other, server.base_url() + "/api", facts);
    cloud.set_user_phone(std::string(kPhone));
    cloud.override_timeouts(std::chrono::milliseconds(300));
    Json record = record_at(1);
    DeliveryResult r = cloud.deliver_log(record, std::string(kPhone));
    EXPECT_EQ(r.delivery, c.delivery);
    EXPECT_EQ(r.http_status, c.status);
    EXPECT_EQ(r.retry_after, c.retry_after);
    // save_log's own answer is unchanged: success only for the stored record.
    EXPECT_EQ(r.reply.value("success", false), c.delivery == Delivery::Accepted);
  }
  const size_t sent = server.requests_to("/api/save_log.php").size();

  // Nothing reaches a port that refuses connections, a signed-out client or another phone.
  CloudAPI down(*http, paths, Os::Other, refusing.base_url() + "/api", facts);
  down.set_user_phone(std::string(kPhone));
  Json record = record_at(1);
  EXPECT_EQ(down.deliver_log(record).delivery, Delivery::NotSent);
  CloudAPI other(*http, paths, Os::Other, server.base_url() + "/api", facts);
  other.set_user_phone(std::string("13700000002"));
  EXPECT_EQ(other.deliver_log(record, std::string(kPhone)).delivery, Delivery::NotSent);
  other.set_user_phone(std::nullopt);
  EXPECT_EQ(other.deliver_log(record).delivery, Delivery::NotSent);
  EXPECT_EQ(server.requests_to("/api/save_log.php").size(), sent);
  server.stop();
}

}  // namespace
}  // namespace kestrel
