// A report written end to end: the real cloud client and settings against devcloud,
// whose model stub writes the report text.
#include <gtest/gtest.h>

#include <cstdio>

#include "integration/devcloud_fixture.h"
#include "integrations_config.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/settings.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/models/reports/report_prompts.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using devcloud::test::kDevice;
using devcloud::test::kModelKey;
using devcloud::test::kPhone;

// Fixture that wires the real HTTP client, CloudAPI, Settings and ReportGenerator to a devcloud
// server. Every path lives under a fresh temp directory, so each test starts with no reports and
// no local state.
class ReportsEndToEnd : public devcloud::test::DevcloudTest {
 protected:
  // start() runs first so that server_ can supply api_base and model_endpoint below. The order of
  // construction matters: cloud keeps the client it is given, settings is built on cloud, and the
  // generator needs all three.
  void SetUp() override {
    start();
    paths.base_dir = paths.data_dir = tmp.path();
    paths.log_dir = tmp / "log";
    paths.config_path = tmp / "config.json";
    paths.integrations_path = tmp / "integrations.json";
    paths.user_config_file = tmp / "user_config.json";
    paths.device_id_file = tmp / ".device_id";
    paths.device_seed_file = tmp / ".device_seed";
    // The name, position and department here are what the daily report's heading is expected to
    // contain.
    write_text_file(paths.user_config_file,
                    R"({"phone": "13900000001", "name": "张三", "position": "工程师",
                        "department": "研发部"})");
    // The daily test expects the stored report's device_id to equal kDevice.
    write_text_file(paths.device_id_file, kDevice);
    client = make_curl_http_client();
    cloud =
        std::make_unique<CloudAPI>(*client, paths, Os::Other, server_->api_base(), DeviceFacts{});
    settings = std::make_unique<Settings>(*cloud, paths);
    settings->load_global_settings(true);
    // Sets ARK_ENDPOINT_ENV to the stub's model endpoint, so the generator's model calls reach
    // devcloud's stub.
    to_stub =
        std::make_unique<test::ScopedEnv>(ARK_ENDPOINT_ENV, server_->model_endpoint().c_str());
    generator = std::make_unique<ReportGenerator>(*cloud, *settings, *client,
                                                  SystemClock::instance(), paths);
  }

  // Runs the queued generation at once, on this thread.
  std::string submit(const std::string& start, const std::string& end, const std::string& type,
                     const std::string& key) {
    // The last argument is the runner for the queued work; it calls work() at once and returns
    // true. So submit returns only after generation has finished, and the report already holds its
    // final status. Each progress line is appended to lines.
    return generator->submit_report_task(
        start, end, type, [this](const std::string& s) { lines.push_back(s); }, key,
        [](std::function<void()> work) {
          work();
          return true;
        });
  }

  // Saves count analysed records for one day, one minute apart from 09:00. An ASSERT failing here
  // returns from this helper only.
  void save_records(const std::string& day, int count) {
    for (int i = 0; i < count; ++i) {
      char at[40];
      // The hour is 9 + i / 60 and the minute is i % 60; for example, i = 103 gives
      // "T10:43:00.000+08:00".
      std::snprintf(at, sizeof at, "%sT%02d:%02d:00.000+08:00", day.c_str(), 9 + i / 60, i % 60);
      Json record = {{"recorded_at", at},
                     {"analysis", "在编辑器中编写报告模块，第 " + std::to_string(i) + " 次记录"},
                     {"llm_skipped", false},
                     {"model", "doubao-seed-2-0-mini-260215"}};
      ASSERT_EQ(cloud->save_log(record)["success"], true);
    }
  }

  // Members are destroyed in reverse order, so tmp outlives the generator, settings and cloud that
  // use paths inside it.
  test::TempDir tmp;
  std::unique_ptr<test::ScopedEnv> to_stub;
  test::ScopedEnv no_key{ARK_API_KEY_ENV, nullptr};
  AppPaths paths;
  std::unique_ptr<HttpClient> client;
  std::unique_ptr<CloudAPI> cloud;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<ReportGenerator> generator;
  std::vector<std::string> lines;
};

// 104 analysed records plus one skipped record give logs_count 105, fetched over two pages as the
// progress lines show.
TEST_F(ReportsEndToEnd, WritesAndStoresADailyReport) {
  save_records("2026-03-02", 104);
  Json skipped = {{"recorded_at", "2026-03-02T20:00:00.000+08:00"}, {"llm_skipped", true}};
  ASSERT_EQ(cloud->save_log(skipped)["success"], true);
  ASSERT_EQ(cloud->save_idle_stats("2026-03-02", 3540, 4, Json::array())["success"], true);

  // The key comes from settings loaded from devcloud, not from the environment.
  const std::string id = submit("2026-03-02", "2026-03-02", "daily", settings->load_ark_api_key());
  auto report = generator->get_report_by_id(id);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, "completed") << report->error.value_or("");
  EXPECT_EQ(report->title, "日报 2026-03-02 ~ 2026-03-02");
  EXPECT_EQ(report->logs_count, 105);
  EXPECT_EQ(report->device_id, kDevice);
  EXPECT_EQ(report->api_http_status, 200);
  EXPECT_GT(report->token_used, 0);
  EXPECT_EQ(report->system_prompt, std::string(DEFAULT_REPORT_SYSTEM_PROMPT));
  EXPECT_FALSE(report->error);
  ASSERT_TRUE(report->content);
  EXPECT_TRUE(
      report->content->starts_with("# 张三工作总结日报（2026-03-02 ~ 2026-03-02）\n"
                                   "**岗位**：工程师&emsp;&emsp;&emsp;&emsp;**部门**：研发部\n\n"))
      << *report->content;
  ASSERT_TRUE(report->raw_response);
  // The raw model response is kept whole, including its usage block.
  EXPECT_NE(report->raw_response->find("\"usage\": {"), std::string::npos);

  // The progress callback receives these lines in exactly this order, from creation to completion.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "报告任务已创建：日报 2026-03-02 ~ 2026-03-02",
                       "开始生成「日报 2026-03-02 ~ 2026-03-02」",
                       "已拉取 100 条日志（第 1/2 页）",
                       "已拉取 105 条日志（第 2/2 页）",
                       "共 105 条原始日志，开始压缩...",
                       "压缩后剩余 30 条有效记录",
                       "正在调用 AI 生成报告，请稍候...",
                       "日报 2026-03-02 ~ 2026-03-02 生成完成",
                   }));

  // Deleting succeeds once; afterwards the report is gone and a second delete returns false.
  EXPECT_TRUE(generator->delete_report(id));
  EXPECT_FALSE(generator->get_report_by_id(id));
  EXPECT_FALSE(generator->delete_report(id));
}

// Both failures still store a report, with status failed and the reason as its error.
TEST_F(ReportsEndToEnd, FailuresAreStoredAsFailed) {
  // Nothing recorded in the period.
  std::string id = submit("2026-01-01", "2026-01-31", "monthly", kModelKey);
  auto empty = generator->get_report_by_id(id);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, "failed");
  EXPECT_EQ(empty->error, "未找到该时间段的日志记录");
  EXPECT_EQ(lines.back(), "生成失败：未找到该时间段的日志记录");

  // A key the model service refuses: its own message becomes the error.
  save_records("2026-03-03", 3);
  // The stub refuses this key with 401. The final progress line carries the title, followed by the
  // stored error text.
  id = submit("2026-03-03", "2026-03-09", "weekly", "wrong-key");
  auto refused = generator->get_report_by_id(id);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, "failed");
  EXPECT_EQ(refused->api_http_status, 401);
  ASSERT_TRUE(refused->error);
  EXPECT_FALSE(refused->error->empty());
  EXPECT_EQ(lines.back(), "周报 2026-03-03 ~ 2026-03-09 生成失败：" + *refused->error);
}

}  // namespace
}  // namespace kestrel
