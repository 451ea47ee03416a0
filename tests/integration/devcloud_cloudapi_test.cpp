// The program's own cloud client against devcloud: the journeys a user makes, end to
// end over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "devcloud/server.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/updater/update_manager.h"
#include "kestrel/util/time.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSeedPhone = "13900000001";

Json seed_doc() {
  return Json::parse(R"({
    "users": [{"phone": "13900000001", "name": "张三", "position": "工程师", "department": "研发部"}],
    "settings": {"interval_sec": 90, "mouse_idle_cycles": 6, "analysis_prompt": "描述屏幕",
                 "ark_model": "doubao-seed-2-0-mini-260215", "ark_api_key": "stub-key-1",
                 "report_system_prompt": ""},
    "updates": [
      {"platform": "windows", "version": "1.2.2", "content": "windows installer 1.2.2 bytes"},
      {"platform": "macos", "version": "1.2.2", "update_type": "force", "content": "mac 1.2.2"}
    ]
  })");
}

AppPaths paths_in(const fs::path& data) {
  AppPaths p;
  p.program_root = p.base_dir = p.data_dir = data;
  p.log_dir = data / "log";
  p.config_path = data / "config.json";
  p.integrations_path = data / "integrations.json";
  p.user_config_file = data / "user_config.json";
  p.device_id_file = data / ".device_id";
  p.device_seed_file = data / ".device_seed";
  p.legacy_data_dir = data / "no-legacy";
  return p;
}

// A computer: its own data folder and hardware facts.
DeviceFacts computer(std::uint64_t mac, std::string host) {
  return {[mac] { return std::optional<std::uint64_t>(mac); },
          [host] { return std::optional<std::string>(host); }};
}

class DevcloudCloudApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devcloud::ServerOptions options;
    options.seed = devcloud::parse_seed(seed_doc(), {});
    server_ = std::make_unique<devcloud::Server>(std::move(options));
    server_->start();
    http_ = make_curl_http_client();
  }

  std::unique_ptr<CloudAPI> client(const std::string& folder, Os os = Os::Windows,
                                   DeviceFacts facts = computer(0x001122334455ULL, "office-pc")) {
    fs::create_directories(tmp_ / folder);
    return std::make_unique<CloudAPI>(*http_, paths_in(tmp_ / folder), os, server_->api_base(),
                                      std::move(facts));
  }

  test::TempDir tmp_;
  std::unique_ptr<devcloud::Server> server_;
  std::unique_ptr<HttpClient> http_;  // closed before the server stops
};

TEST_F(DevcloudCloudApiTest, SignInRegisterAndBind) {
  auto cloud = client("pc");
  Json known = cloud->check_user(kSeedPhone);
  EXPECT_EQ(known["exists"], true);
  EXPECT_EQ(known["user"], Json({{"phone", kSeedPhone},
                                 {"name", "张三"},
                                 {"position", "工程师"},
                                 {"department", "研发部"}}));
  EXPECT_EQ(cloud->check_user("13700000009")["exists"], false);

  Json registered = cloud->register_user("13700000009", "李四", "设计师", "");
  ASSERT_EQ(registered["success"], true) << registered.dump();
  EXPECT_EQ(cloud->user_phone(), "13700000009");
  EXPECT_EQ(cloud->load_user_config()["department"], nullptr);
  EXPECT_EQ(cloud->check_user("13700000009")["user"]["name"], "李四");
  EXPECT_EQ(cloud->register_user("13700000009", "李四", "设计师", "")["success"], false);

  // Not bound yet: settings are refused and nothing can be found again.
  EXPECT_EQ(cloud->check_device()["bound"], false);
  Json refused = cloud->get_settings();
  EXPECT_EQ(refused["need_rebind"], true);
  EXPECT_EQ(cloud->last_settings_error(), NEED_REBIND);

  Json bound = cloud->bind_device("设计部电脑");
  ASSERT_EQ(bound["success"], true) << bound.dump();
  EXPECT_EQ(bound["device"]["device_id"], cloud->device_id());
  EXPECT_EQ(bound["device"]["device_type"], "Windows");
  EXPECT_EQ(bound["device"]["mac_address"], "44:55");
  EXPECT_EQ(bound["device"]["hostname"], "office-pc");
  EXPECT_EQ(cloud->check_device()["bound"], true);
  Json settings = cloud->get_settings();
  ASSERT_EQ(settings["success"], true) << settings.dump();
  EXPECT_EQ(settings["data"]["interval_sec"], 90);
  EXPECT_EQ(settings["data"]["ark_api_key"], "stub-key-1");
  EXPECT_EQ(cloud->last_settings_error(), std::nullopt);
}

TEST_F(DevcloudCloudApiTest, AReinstalledComputerIsFoundAgainByAddressAndHostName) {
  auto before = client("first-install");
  before->set_user_phone(kSeedPhone);
  ASSERT_EQ(before->bind_device("办公电脑")["success"], true);
  const std::string bound_id = before->device_id();

  // Same computer, fresh data folder: a new seed gives a new, unbound device id.
  auto after = client("second-install");
  after->set_user_phone(kSeedPhone);
  ASSERT_NE(after->device_id(), bound_id);
  Json settings = after->get_settings();
  ASSERT_EQ(settings["success"], true) << settings.dump();
  EXPECT_EQ(after->device_id(), bound_id);
  EXPECT_EQ(read_text_file(tmp_ / "second-install" / ".device_id"), bound_id);
  EXPECT_EQ(after->last_settings_error(), std::nullopt);

  // Another computer of the same user is not taken for this one.
  auto other = client("other-pc", Os::Windows, computer(0x00112233AABBULL, "office-pc"));
  other->set_user_phone(kSeedPhone);
  EXPECT_FALSE(other->try_recover_device_id());
  EXPECT_EQ(other->get_settings()["need_rebind"], true);
}

TEST_F(DevcloudCloudApiTest, TenThousandRecordsComeBackExactlyOnceEach) {
  auto cloud = client("pc");
  cloud->set_user_phone(kSeedPhone);
  ASSERT_EQ(cloud->bind_device("办公电脑")["success"], true);
  auto laptop = client("laptop", Os::MacOS, computer(0x0000000000AAULL, "laptop"));
  laptop->set_user_phone(kSeedPhone);

  constexpr int kRecords = 10000, kThroughClient = 400, kThreads = 4;
  auto record = [](int i) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "2026-03-%02dT%02d:%02d:%02d.000+08:00", 1 + i % 3, i % 24,
                  i % 60, (i / 60) % 60);
    return Json{{"recorded_at", stamp},
                {"api_http_status", 200},
                {"analysis", "记录 " + std::to_string(i)}};
  };
  // Every tenth record comes from the laptop. The first few hundred go through the
  // client from several threads at once, as the analysis workers upload; the bulk is
  // imported into the service directly, which keeps the test short.
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < kThroughClient;) {
        Json r = record(i);
        r["raw_response"] = {{"usage", {{"input_tokens", 2}, {"output_tokens", 1}}}};
        if ((i % 10 == 0 ? *laptop : *cloud).save_log(r)["success"] != true) ++failed;
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_EQ(failed, 0);
  Json bulk = Json::array();
  for (int i = kThroughClient; i < kRecords; ++i) {
    Json r = record(i);
    r["user_phone"] = kSeedPhone;
    r["device_id"] = (i % 10 == 0 ? *laptop : *cloud).device_id();
    bulk.push_back(std::move(r));
  }
  server_->service().import_logs(std::move(bulk));

  // All the user's devices, 100 per page, as reports and the work summary read them.
  std::vector<int> seen(kRecords, 0);
  long long pages = 1;
  for (long long page = 1; page <= pages; ++page) {
    Json reply = cloud->get_user_logs("2026-03-01", "2026-03-03", 100, page);
    ASSERT_EQ(reply["success"], true) << reply.dump();
    pages = reply["pages"];
    for (const auto& row : reply["data"]) {
      int i = std::stoi(row["analysis"].get<std::string>().substr(std::string("记录 ").size()));
      ++seen[i];
      EXPECT_EQ(row["user_phone"], kSeedPhone);
    }
  }
  EXPECT_EQ(pages, 100);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kRecords);

  // This computer only, one day, as the log views read them.
  std::set<long long> ids;
  long long day_pages = 1;
  for (long long page = 1; page <= day_pages; ++page) {
    Json reply = cloud->get_logs({{"start_date", "2026-03-02"},
                                  {"end_date", "2026-03-02"},
                                  {"limit", 1000},
                                  {"page", page}});
    day_pages = reply["pages"];
    for (const auto& row : reply["data"]) {
      EXPECT_EQ(row["device_id"], cloud->device_id());
      EXPECT_TRUE(row["recorded_at"].get<std::string>().starts_with("2026-03-02"));
      EXPECT_TRUE(ids.insert(row["id"].get<long long>()).second);
    }
  }
  EXPECT_EQ(day_pages, 3);
  EXPECT_EQ(ids.size(), 3000u);  // the day's third of the records, less the laptop's

  Json stats = cloud->get_stats("", "");
  // The usage figures of this computer's uploads through the client.
  EXPECT_EQ(stats["data"]["usage_log_count"], 360);
  EXPECT_EQ(stats["data"]["total_tokens"], 1080);
  EXPECT_EQ(stats["data"]["log_count"], 9000);
}

TEST_F(DevcloudCloudApiTest, ReportRoundTrip) {
  auto cloud = client("pc");
  cloud->set_user_phone(kSeedPhone);
  Json report{{"status", "pending"},
              {"report_type", "weekly"},
              {"title", "周报 2026-03-02 ~ 2026-03-08"},
              {"start_date", "2026-03-02"},
              {"end_date", "2026-03-08"},
              {"created_at", "2026-03-09T09:00:00.000+08:00"},
              {"completed_at", nullptr},
              {"content", nullptr},
              {"error", nullptr},
              {"logs_count", 0},
              {"token_used", 0},
              {"system_prompt", nullptr},
              {"model", "doubao-seed-2-0-pro-260215"},
              {"api_http_status", nullptr},
              {"raw_response", nullptr},
              {"device_id", cloud->device_id()},
              {"report_id", "report_20260309090000_0a1b2c3d"}};
  cloud->save_report(report);
  report["status"] = "completed";
  report["content"] = "**张三** 的周报\n\n本周完成了……";
  report["completed_at"] = "2026-03-09T09:01:00.000+08:00";
  report["token_used"] = 1234;
  cloud->save_report(report);

  Json list = cloud->get_reports(1, 50);
  ASSERT_EQ(list["success"], true);
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["status"], "completed");
  Json one = cloud->get_report("report_20260309090000_0a1b2c3d");
  ASSERT_EQ(one["success"], true);
  Json expected = report;
  expected.erase("report_id");
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(one["report"][key], value) << key;
  EXPECT_EQ(one["report"]["id"], "report_20260309090000_0a1b2c3d");
  EXPECT_EQ(cloud->get_reports(1, 50, "failed")["data"].size(), 0u);

  EXPECT_EQ(cloud->delete_report("report_20260309090000_0a1b2c3d")["success"], true);
  EXPECT_EQ(cloud->get_report("report_20260309090000_0a1b2c3d")["success"], false);
}

TEST_F(DevcloudCloudApiTest, IdleStatisticsAndWorkSummaryRoundTrip) {
  auto cloud = client("pc");
  cloud->set_user_phone(kSeedPhone);
  Json sessions = Json::array({{{"start", 1767225600}, {"end", 1767225900}, {"duration", 300}}});
  ASSERT_EQ(cloud->save_idle_stats("2026-03-02", 300, 1, sessions)["success"], true);
  sessions.push_back({{"start", 1767229200}, {"end", 1767229320}, {"duration", 120}});
  ASSERT_EQ(cloud->save_idle_stats("2026-03-02", 420, 2, sessions)["success"], true);
  ASSERT_EQ(cloud->save_idle_stats("2026-03-03", 60, 1, Json::array())["success"], true);
  Json idle = cloud->get_idle_stats("2026-03-02", "2026-03-03");
  EXPECT_EQ(idle["data"]["total_idle_seconds"], 480);
  EXPECT_EQ(idle["data"]["total_idle_sessions"], 3);
  Json one_day = cloud->get_idle_stats("2026-03-02", "2026-03-02", cloud->device_id());
  EXPECT_EQ(one_day["data"]["records"][0]["sessions"], sessions);

  const std::string today = local_date(SystemClock::instance().now());
  Json summary{{"work_date", today},
               {"summary_text", "今天主要在写代码和开会。"},
               {"model", "doubao-seed-2-0-mini-260215"},
               {"logs_count", 42},
               {"token_used", 0},
               {"api_http_status", 200},
               {"raw_response", {{"id", "resp_x"}}}};
  Json saved = cloud->save_work_summary(summary);
  ASSERT_EQ(saved["success"], true) << saved.dump();
  Json got = cloud->get_work_summary(today);
  ASSERT_EQ(got["success"], true);
  for (const auto& [key, value] : summary.items()) EXPECT_EQ(got["data"][key], value) << key;
  // Local time without zone, as the start-up check reads it.
  std::string at = got["data"]["generated_at"];
  std::tm tm{};
  const char* end = strptime(at.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  ASSERT_TRUE(end && *end == '\0') << at;
  EXPECT_TRUE(at.starts_with(today));
  Json timeline = cloud->get_timeline("", "");
  EXPECT_EQ(timeline["success"], true);
  EXPECT_EQ(timeline["data"]["start_date"], today);
}

// Records what would have been started instead of starting it.
class RecordingRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>& argv, std::string*) override {
    started.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> started;
};

TEST_F(DevcloudCloudApiTest, AnnouncedUpdateDownloadsWithAMatchingHash) {
  struct Case {
    Os os;
    const char* folder;
    const char* update_type;
  } cases[] = {{Os::Windows, "win", "normal"}, {Os::MacOS, "mac", "force"}};
  for (const auto& c : cases) {
    auto cloud = client(c.folder, c.os);
    Json reply = cloud->check_update("1.2.1");
    ASSERT_EQ(reply["has_update"], true) << reply.dump();
    Json update = reply["update"];
    EXPECT_EQ(update["update_type"], c.update_type);
    EXPECT_EQ(cloud->check_update("1.2.2")["has_update"], false);

    RecordingRunner runner;
    UpdateManager updates(*http_, runner, tmp_ / c.folder, c.os, std::chrono::seconds(10));
    updates.set_update_info(update);
    ASSERT_EQ(updates.start_download(update)["success"], true);
    updates.wait_for_download();
    UpdateProgress progress = updates.progress_snapshot();
    ASSERT_EQ(progress.progress, 100);
    ASSERT_TRUE(progress.downloaded_file);
    EXPECT_EQ(progress.total_bytes, update["file_size"].get<long long>());
    EXPECT_EQ(sha256_file_hex(*progress.downloaded_file), update["file_hash"].get<std::string>());
    Json installed = updates.verify_and_install();
    EXPECT_EQ(installed["success"], true) << installed.dump();
    ASSERT_EQ(runner.started.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrel
