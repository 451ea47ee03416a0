// The recorder against the local cloud service and its model stub, with a fake screen:
// records, idle statistics, the work summary and cloud settings over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "devcloud/server.h"
#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/backend/capture/window_redaction.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/recorder_wiring.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/time.h"
#include "support/recorder_fakes.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhone = "13900000001";
constexpr const char* kDevice = "device-aaaa";

Json seed_doc(long long interval) {
  Json seed = Json::parse(R"({
    "users": [{"phone": "13900000001", "name": "张三", "position": "工程师", "department": "研发部"}],
    "devices": [{"phone": "13900000001", "device_id": "device-aaaa", "device_name": "办公电脑",
                 "device_type": "Windows", "mac_address": "44:55", "hostname": "office-pc"}],
    "settings": {"mouse_idle_cycles": 2, "analysis_prompt": "描述屏幕",
                 "ark_model": "doubao-seed-2-0-lite-260215", "ark_api_key": "stub-key-1"}
  })");
  seed["settings"]["interval_sec"] = interval;
  return seed;
}

// A tiny real PNG, so the model stub can tell the image size.
std::string tiny_png() {
  std::vector<uint8_t> rgb(4 * 3 * 3, 0x80);
  return PngEncoder().encode(rgb.data(), 4, 3, 12);
}

class RecorderDevcloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devcloud::ServerOptions options;
    options.seed = devcloud::parse_seed(seed_doc(60), {});
    options.clock = &clock_;
    server_ = std::make_unique<devcloud::Server>(std::move(options));
    server_->start();
    http_ = make_curl_http_client();

    paths_.program_root = paths_.base_dir = paths_.data_dir = tmp_.path();
    paths_.log_dir = tmp_.path() / "log";
    paths_.config_path = tmp_.path() / "config.json";
    paths_.integrations_path = tmp_.path() / "integrations.json";
    paths_.user_config_file = tmp_.path() / "user_config.json";
    paths_.device_id_file = tmp_.path() / ".device_id";
    paths_.device_seed_file = tmp_.path() / ".device_seed";
    paths_.legacy_data_dir = tmp_.path() / "no-legacy";
    DeviceFacts facts{[] { return std::optional<std::uint64_t>(0x4455); },
                      [] { return std::optional<std::string>("office-pc"); }};
    cloud_ = std::make_unique<CloudAPI>(*http_, paths_, Os::Windows, server_->api_base(), facts);
    cloud_->set_user_phone(std::string(kPhone));
    cloud_->set_device_id(kDevice);
    settings_ = std::make_unique<Settings>(*cloud_, paths_);
    ark_ = std::make_unique<ArkClient>(*http_, server_->model_endpoint(), [] { return ""; });
    cloud_port_ = std::make_unique<CloudRecorderPort>(*cloud_);
    settings_port_ = std::make_unique<SettingsRecorderPort>(*settings_);
    vision_port_ = std::make_unique<ArkVisionPort>(*ark_);
    const std::string png = tiny_png();
    screen_.images = {CapturedMonitorImage(png, 0, 4, 3, true, ""),
                      CapturedMonitorImage(png, 1, 4, 3, false, "")};

    use_screen(screen_);
  }

  // A recorder that captures from `screen` (in place of the fixture's own).
  void use_screen(ScreenSource& screen) {
    if (app_) app_->shutdown();
    app_.reset();
    RecorderDeps deps{clock_, *cloud_port_,   *settings_port_,
                      screen, *vision_port_,  runner_,
                      paths_, Os::Other,      KeyListenerPlatform{Os::Other},
                      {},     KESTREL_VERSION};
    app_ = std::make_unique<WebRecorderApp>(std::move(deps));
  }

  void TearDown() override {
    app_->shutdown();
    app_.reset();
  }

  // One tick carried through to its record upload (or its idle handling).
  void tick(const std::string& trigger = "schedule") {
    app_->_submit_capture_tick(trigger != "schedule", trigger);
    ASSERT_TRUE(test::wait_for_condition(
        [&] { return !app_->capture_task_pending() && app_->pending_llm_count() == 0; }));
  }
  size_t count_line(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : app_->status_messages()) n += l.substr(9) == text;
    return n;
  }
  Json day_rows() {
    Json reply = cloud_->get_logs(
        Json{{"start_date", today()}, {"end_date", today()}, {"limit", 100}, {"page", 1}});
    EXPECT_EQ(reply["success"], true) << reply.dump();
    Json rows = reply["data"];
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
      return a["recorded_at"].get<std::string>() < b["recorded_at"].get<std::string>();
    });
    return rows;
  }
  std::string today() const { return local_date(clock_.now()); }

  FakeClock clock_{test::local_time(2026, 3, 2, 9, 20, 0)};
  test::TempDir tmp_;
  std::unique_ptr<devcloud::Server> server_;
  std::unique_ptr<HttpClient> http_;
  AppPaths paths_;
  std::unique_ptr<CloudAPI> cloud_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<ArkClient> ark_;
  std::unique_ptr<CloudRecorderPort> cloud_port_;
  std::unique_ptr<SettingsRecorderPort> settings_port_;
  std::unique_ptr<ArkVisionPort> vision_port_;
  test::FakeScreen screen_;
  test::FakeProcessRunner runner_;
  std::unique_ptr<WebRecorderApp> app_;
};

TEST_F(RecorderDevcloudTest, EachTickUploadsOneRecordInOrder) {
  const int kTicks = 4;
  std::vector<std::string> stamps;
  for (int i = 0; i < kTicks; ++i) {
    screen_.move_to(100 + i, 200);
    stamps.push_back(iso_local_ms(clock_.now()));
    tick(i == 2 ? "enter_key" : "schedule");
    clock_.advance(std::chrono::seconds(60));
  }
  Json rows = day_rows();
  ASSERT_EQ(rows.size(), static_cast<size_t>(kTicks)) << rows.dump();
  for (int i = 0; i < kTicks; ++i) {
    const Json& row = rows[i];
    EXPECT_EQ(row["recorded_at"], stamps[i]);
    EXPECT_EQ(row["user_phone"], kPhone);
    EXPECT_EQ(row["device_id"], kDevice);
    // The first tick's own refresh brought the cloud's prompt and model.
    EXPECT_EQ(row["prompt"], "描述屏幕");
    EXPECT_EQ(row["model"], "doubao-seed-2-0-lite-260215");
    EXPECT_EQ(row["api_http_status"], 200);
    EXPECT_EQ(row["api_error"], nullptr);
    EXPECT_EQ(
        row["analysis"].get<std::string>().rfind("[devcloud 模型桩] 收到 2 张截图 (4x3, 4x3)", 0),
        0u)
        << row["analysis"];
    EXPECT_EQ(row["capture_mode"], "per_monitor_image_array");
    EXPECT_EQ(row["screenshot_count"], 2);
    EXPECT_EQ(row["screenshot_metadata"][1]["display_name"], "显示器 2");
    EXPECT_EQ(row["mouse_x"], 100 + i);
    EXPECT_EQ(row["mouse_y"], 200);
    EXPECT_EQ(row["mouse_idle_cycles"], 1);
    EXPECT_EQ(row["capture_trigger"], i == 2 ? "enter_key" : "schedule");
    EXPECT_EQ(row["manual_capture"], i == 2 ? 1 : 0);
    EXPECT_FALSE(row.contains("llm_skipped"));
    EXPECT_TRUE(row["raw_response"].is_object());
  }
  EXPECT_EQ(app_->success_count(), kTicks);
  EXPECT_EQ(count_line("AI 分析完成，日志已写入"), static_cast<size_t>(kTicks));
}

TEST_F(RecorderDevcloudTest, AnIdleStretchIsUploadedAsASession) {
  tick();  // applies the cloud threshold of 2
  ASSERT_EQ(app_->mouse_idle_cycles(), 2);
  const long long opened = unix_seconds_floor(clock_.now()) + 60;
  for (int i = 0; i < 3; ++i) {  // the cursor rests: two idle ticks after the first
    clock_.advance(std::chrono::seconds(60));
    tick();
  }
  screen_.move_to(7, 7);
  clock_.advance(std::chrono::seconds(60));
  tick();  // movement closes the session
  app_->_flush_idle_stats(false);

  Json stats = cloud_->get_idle_stats(today(), today());
  ASSERT_EQ(stats["success"], true) << stats.dump();
  EXPECT_EQ(stats["data"]["total_idle_seconds"], 180);
  EXPECT_EQ(stats["data"]["total_idle_sessions"], 1);
  Json sessions = stats["data"]["records"][0]["sessions"];
  EXPECT_EQ(sessions,
            Json::array({Json{{"start", opened}, {"end", opened + 180}, {"duration", 180}}}));
  EXPECT_EQ(day_rows().size(), 2u);  // the first and the last tick captured
}

TEST_F(RecorderDevcloudTest, TheWorkSummaryIsStoredFromTheDaysRecords) {
  for (int i = 0; i < 3; ++i) {
    screen_.move_to(i, i);
    tick();
    clock_.advance(std::chrono::seconds(60));
  }
  app_->_generate_work_summary();
  EXPECT_EQ(count_line("工作概览：今日总结已生成并保存"), 1u);
  Json summary = cloud_->get_work_summary(today());
  ASSERT_EQ(summary["success"], true) << summary.dump();
  const Json& data = summary["data"];
  EXPECT_EQ(data["device_id"], kDevice);
  EXPECT_EQ(data["work_date"], today());
  EXPECT_EQ(data["logs_count"], 3);
  EXPECT_EQ(data["model"], "doubao-seed-2-0-lite-260215");
  EXPECT_EQ(data["api_http_status"], 200);
  EXPECT_EQ(data["summary_text"].get<std::string>().rfind("[devcloud 模型桩] 收到文本请求", 0), 0u)
      << data["summary_text"];
}

TEST_F(RecorderDevcloudTest, ACloudSettingsChangeIsAppliedAndAnnouncedOnce) {
  app_->_start_config_fetch();
  ASSERT_TRUE(test::wait_for_condition([&] { return app_->config_ready(); }));
  EXPECT_EQ(app_->interval_sec(), 60);
  ASSERT_TRUE(test::wait_for_condition([&] { return count_line("设备状态已上报") == 1; }));

  server_->service().apply_seed(devcloud::parse_seed(seed_doc(30), {}));
  tick();
  screen_.move_to(1, 2);
  tick();
  EXPECT_EQ(app_->interval_sec(), 30);
  EXPECT_EQ(count_line("已同步云端统一配置：截图间隔"), 1u);
  // The new change set was reported at once, besides the first announcement's report.
  ASSERT_TRUE(test::wait_for_condition([&] { return count_line("设备状态已上报") == 2; }));
  Json answer = app_->apply_settings(Json{{"interval_sec", 999}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(app_->interval_sec(), 30);
}

// Screens of one grey; only what the privacy step paints differs.
class FlatGrabber : public ScreenGrabber {
 public:
  void grab_screen(RgbImage& out) override { grab_rect(0, 0, 128, 48, out); }
  std::pair<int, int> screen_size() override { return {128, 48}; }
  void grab_rect(int, int, int width, int height, RgbImage& out) override {
    out.resize(width, height);
    std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{40});
  }
  std::optional<std::pair<int, int>> pointer_position() override {
    std::lock_guard lock(mu);
    return pointer;
  }
  void move_to(int x, int y) {
    std::lock_guard lock(mu);
    pointer = std::pair{x, y};
  }
  std::mutex mu;
  std::pair<int, int> pointer{0, 0};
};

class TwoMonitors : public MonitorLayout {
 public:
  std::vector<NativeMonitor> monitors() override {
    return {{"L", 0, 0, 64, 48, true}, {"R", 64, 0, 64, 48, false}};
  }
};

class ListedWindows : public WindowList {
 public:
  WindowListAbilities abilities() const override { return {true, true, true, true}; }
  std::vector<NativeWindow> windows() override {
    std::lock_guard lock(mu);
    return list;
  }
  void set(std::vector<NativeWindow> windows) {
    std::lock_guard lock(mu);
    list = std::move(windows);
  }
  std::mutex mu;
  std::vector<NativeWindow> list;
};

TEST_F(RecorderDevcloudTest, HiddenScreensNeverReachTheModel) {
  PrivacyRules rules(tmp_.path() / "privacy_rules.json");
  FlatGrabber grabber;
  TwoMonitors layout;
  ListedWindows windows;
  WindowRedaction redaction(&windows, rules);
  ScreenCapture capture(Os::Linux,
                        {.grabber = &grabber, .layout = &layout, .redaction = &redaction});
  ScreenCapturePort port(capture);
  use_screen(port);

  NativeWindow vault;
  vault.class_name = "KeePassXC";
  vault.left = 0;
  vault.top = 0;
  vault.width = 128;
  vault.height = 48;
  windows.set({vault});
  tick();
  EXPECT_EQ(server_->model_request_count(), 0);
  Json rows = day_rows();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["llm_skipped"], 1);
  EXPECT_EQ(rows[0]["llm_skip_reason"], "privacy_excluded");
  EXPECT_EQ(rows[0]["api_http_status"], 0);
  EXPECT_EQ(rows[0]["api_error"], "截图跳过: 所选显示器的画面均被隐私规则隐藏，本次截图不发送");
  EXPECT_FALSE(rows[0].contains("capture_mode"));
  EXPECT_EQ(count_line("所选显示器的画面均被隐私规则隐藏，本次截图不发送"), 1u);

  // Half of the left monitor hidden: both screens go out, the record counts the window.
  vault.width = 32;
  windows.set({vault});
  clock_.advance(std::chrono::seconds(60));
  grabber.move_to(5, 5);
  tick("enter_key");
  EXPECT_EQ(server_->model_request_count(), 1);
  rows = day_rows();
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[1]["api_http_status"], 200);
  EXPECT_EQ(rows[1]["screenshot_count"], 2);
  EXPECT_EQ(rows[1]["screenshot_metadata"][0]["redacted_regions"], 1);
  EXPECT_EQ(rows[1]["screenshot_metadata"][1]["redacted_regions"], 0);
}

}  // namespace
}  // namespace kestrel
