// The capture tick and the analysis work item against a fake screen and model.
#include <gtest/gtest.h>

#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using test::FakeScreen;
using test::FakeVision;
using test::RecorderRig;

TEST(CaptureTick, SignedOutTickPostsALineAndLeavesIdleStateAlone) {
  RecorderRig rig;
  rig.cloud.logged_in = false;
  auto& app = rig.make();
  app._run_capture_tick();
  EXPECT_EQ(rig.lines(), std::vector<std::string>{"未登录，跳过截图记录"});
  EXPECT_EQ(rig.screen.capture_count(), 0);
  EXPECT_EQ(rig.settings.refresh_count(), 0);
  EXPECT_EQ(app.idle_figures().idle_session_count, 0);
}

TEST(CaptureTick, TwoMonitorsGiveOneLabelledAnalysisAndOneRecord) {
  RecorderRig rig;
  rig.screen.images = FakeScreen::monitors(2);
  rig.screen.move_to(640, 480);
  auto& app = rig.make();
  app._run_capture_tick(false, "schedule");
  ASSERT_TRUE(rig.drain());
  ASSERT_EQ(rig.cloud.record_count(), 1u);

  EXPECT_EQ(rig.settings.refresh_count(), 1);  // one settings request per tick
  auto calls = rig.vision.image_calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].labels,
            (std::vector<std::string>{"第 1/2 张截图：显示器 1，主显示器，尺寸 1920x1080",
                                      "第 2/2 张截图：显示器 2，尺寸 1920x1080"}));
  EXPECT_EQ(calls[0].urls[0], "data:image/png;base64,UE5HMA==");
  EXPECT_EQ(calls[0].prompt, "local prompt");
  EXPECT_EQ(calls[0].api_key, "local-key");

  const Json r = rig.cloud.records[0];
  EXPECT_EQ(r["api_http_status"], 200);
  EXPECT_EQ(r["analysis"], "用户正在编写代码");
  EXPECT_TRUE(r["api_error"].is_null());
  EXPECT_FALSE(r["raw_response"].is_null());
  EXPECT_EQ(r["prompt"], "local prompt");
  EXPECT_EQ(r["model"], "doubao-seed-2-0-mini-260215");
  EXPECT_EQ(r["recorded_at"], "2026-03-02T09:20:00.000+08:00");
  EXPECT_EQ(r["mouse_x"], 640);
  EXPECT_EQ(r["mouse_y"], 480);
  EXPECT_EQ(r["mouse_idle_cycles"], 1);
  EXPECT_EQ(r["capture_trigger"], "schedule");
  EXPECT_EQ(r["manual_capture"], 0);
  EXPECT_EQ(r["capture_mode"], "per_monitor_image_array");
  EXPECT_EQ(r["screenshot_count"], 2);
  EXPECT_EQ(r["screenshot_metadata"].size(), 2u);
  EXPECT_FALSE(r.contains("llm_skipped"));
  EXPECT_EQ(rig.cloud.locked(rig.cloud.record_phones), std::vector<std::string>{"13900000001"});

  EXPECT_EQ(app.success_count(), 1);
  EXPECT_EQ(app.pending_llm_count(), 0);
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{"已完成 2 张显示器截图，AI 分析任务已入队",
                                                   "AI 分析完成，日志已写入"}));
}

TEST(CaptureTick, FailedCapturesUploadARecordWithoutAnalysisOrLine) {
  struct Case {
    FakeScreen::Mode mode;
    std::string error, reason;
  } cases[] = {
      {FakeScreen::Mode::SelectionError, "截图跳过: 未选择任何显示器", "no_monitor_selected"},
      {FakeScreen::Mode::CaptureError, "截图失败: RuntimeError: grab failed", "screenshot_error"},
  };
  for (const auto& c : cases) {
    RecorderRig rig;
    rig.screen.mode = c.mode;
    rig.settings.selection = std::vector<long long>{};
    auto& app = rig.make();
    app._run_capture_tick(true, "enter_key");
    ASSERT_EQ(rig.cloud.record_count(), 1u);
    const Json r = rig.cloud.records[0];
    EXPECT_EQ(r["api_http_status"], 0);
    EXPECT_TRUE(r["analysis"].is_null());
    EXPECT_TRUE(r["raw_response"].is_null());
    EXPECT_EQ(r["api_error"], c.error);
    EXPECT_EQ(r["llm_skipped"], 1);
    EXPECT_EQ(r["llm_skip_reason"], c.reason);
    EXPECT_EQ(r["manual_capture"], 1);
    EXPECT_FALSE(r.contains("capture_mode"));
    EXPECT_EQ(r["prompt"], "local prompt");
    // The monitor selection read at construction went to the capture unchanged.
    EXPECT_EQ(rig.screen.selections[0],
              std::optional<std::vector<long long>>(std::vector<long long>{}));
    EXPECT_TRUE(rig.lines().empty());
    EXPECT_TRUE(rig.vision.image_calls.empty());
  }
}

TEST(CaptureTick, WaitingForScreenRecordingConsentSkipsTicksWithOneLine) {
  RecorderRig rig;
  rig.screen.mode = FakeScreen::Mode::NotGranted;
  auto& app = rig.make();
  int x = 0;
  auto tick = [&] {
    rig.screen.move_to(x += 10, 0);  // a user at work: no tick is idle
    app._run_capture_tick();
  };
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(rig.cloud.record_count(), 0u) << "no skipped-capture record while waiting";
  EXPECT_EQ(rig.lines(), std::vector<std::string>{"等待屏幕录制授权"});

  // Granted: captures go on, and the desktop's note on how it reads the screens shows once.
  rig.screen.mode = FakeScreen::Mode::Images;
  rig.screen.images = FakeScreen::monitors(1);
  rig.screen.notice = "改用系统截图接口";
  tick();
  tick();
  ASSERT_TRUE(rig.drain());
  EXPECT_EQ(rig.cloud.record_count(), 2u);
  EXPECT_EQ(rig.count_line("改用系统截图接口"), 1u);

  // Consent lost again (revoked, a monitor changed): the wait is told anew, once.
  rig.screen.mode = FakeScreen::Mode::NotGranted;
  tick();
  tick();
  EXPECT_EQ(rig.count_line("等待屏幕录制授权"), 2u);
  EXPECT_EQ(rig.cloud.record_count(), 2u);
}

TEST(CaptureTick, UnsuccessfulAnalysesRecordTheReason) {
  ModelCallResult blank = FakeVision::answer("   ");
  blank.error = "响应中未解析到文本，请检查 raw_response";
  ModelCallResult blank_no_error = FakeVision::answer(" ");
  ModelCallResult no_key;
  no_key.error = "未配置方舟 API Key";
  ModelCallResult bad_gateway;
  bad_gateway.http_status = 502;
  struct Case {
    ModelCallResult result;
    std::string error;
    bool raw;
  } cases[] = {
      {blank, "响应中未解析到文本，请检查 raw_response", true},
      {blank_no_error, "解析结果为空", true},
      {no_key, "未配置方舟 API Key", false},
      {bad_gateway, "", false},
  };
  for (const auto& c : cases) {
    RecorderRig rig;
    rig.vision.image_result = c.result;
    auto& app = rig.make();
    app._run_capture_tick();
    ASSERT_TRUE(rig.drain());
    ASSERT_EQ(rig.cloud.record_count(), 1u);
    const Json r = rig.cloud.records[0];
    EXPECT_TRUE(r["analysis"].is_null());
    EXPECT_EQ(!r["raw_response"].is_null(), c.raw);
    EXPECT_EQ(r["api_error"].is_null() ? "" : r["api_error"].get<std::string>(), c.error);
    std::string reason = c.error.empty() ? std::to_string(c.result.http_status) : c.error;
    EXPECT_EQ(rig.lines().back(), "AI 分析未成功：" + reason);
    EXPECT_EQ(app.success_count(), 0);
  }
}

TEST(CaptureTick, QueuedAnalysisKeepsTheSettingsOfItsTick) {
  RecorderRig rig;
  auto& app = rig.make();
  // Hold every analysis worker so the tick's analysis waits in the queue.
  std::mutex block;
  std::unique_lock hold(block);
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    app.submit_analysis([&] {
      ++started;
      std::lock_guard g(block);
    });
  }
  ASSERT_TRUE(test::wait_for_condition([&] { return started.load() == 4; }));
  rig.settings.set_cloud(Json{{"analysis_prompt", "first prompt"}});
  app._run_capture_tick();
  rig.settings.set_cloud(Json{{"analysis_prompt", "second prompt"}});
  app._sync_global_settings(true);
  EXPECT_EQ(app.analysis_prompt(), "second prompt");
  hold.unlock();
  ASSERT_TRUE(rig.drain());
  ASSERT_EQ(rig.vision.image_calls.size(), 1u);
  EXPECT_EQ(rig.vision.image_calls[0].prompt, "first prompt");
  EXPECT_EQ(rig.cloud.locked(rig.cloud.records)[0]["prompt"], "first prompt");
}

TEST(CaptureTick, TheLineSaysWhetherTheCloudHasTheRecord) {
  RecorderRig rig;
  auto& app = rig.make();
  const std::string kept = "AI 分析完成，云端暂不可达，日志已暂存本地（待上传 ";
  auto tick = [&] {
    app._run_capture_tick(true, "web_button");
    ASSERT_TRUE(rig.drain());
  };
  tick();
  EXPECT_EQ(rig.lines().back(), "AI 分析完成，日志已写入");
  rig.cloud.script(test::delivery(Delivery::NotSent));
  rig.cloud.script(test::delivery(Delivery::Unknown));
  tick();
  EXPECT_EQ(rig.lines().back(), kept + "1 条）");
  tick();
  EXPECT_EQ(rig.lines().back(), kept + "2 条）");
  EXPECT_EQ(rig.count_line("AI 分析完成，日志已写入"), 1u);
  // The count is of analyses, wherever their records went.
  EXPECT_EQ(app.success_count(), 3);
  EXPECT_EQ(app.pending_upload_count(), 2);

  // A failed capture's record waits as well, still without a line; so does a failed
  // analysis's, with its own line.
  const size_t lines_before = rig.lines().size();
  rig.screen.mode = FakeScreen::Mode::CaptureError;
  rig.cloud.script(test::delivery(Delivery::NotSent));
  app._run_capture_tick(true, "enter_key");
  EXPECT_EQ(rig.lines().size(), lines_before);
  rig.screen.mode = FakeScreen::Mode::Images;
  rig.vision.image_result = ModelCallResult{};
  rig.vision.image_result.error = "未配置方舟 API Key";
  rig.cloud.script(test::delivery(Delivery::NotSent));
  tick();
  EXPECT_EQ(rig.lines().back(), "AI 分析未成功：未配置方舟 API Key");
  EXPECT_EQ(app.pending_upload_count(), 4);
  EXPECT_EQ(rig.cloud.record_count(), 1u);
  EXPECT_EQ(rig.cloud.locked(rig.cloud.attempts).size(), 5u);
}

TEST(CaptureTick, AFullAnalysisQueueSkipsTheTickBeforeCapturing) {
  RecorderRig rig;
  auto& app = rig.make();
  // Every analysis worker held: the analyses of the ticks below wait in the queue.
  std::mutex block;
  std::unique_lock hold(block);
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    app.submit_analysis([&] {
      ++started;
      std::lock_guard g(block);
    });
  }
  ASSERT_TRUE(test::wait_for_condition([&] { return started.load() == 4; }));
  for (int i = 0; i < 8; ++i) {
    rig.screen.move_to(10 * i, 0);
    app._run_capture_tick();
  }
  EXPECT_EQ(app.pending_llm_count(), 8);
  EXPECT_EQ(rig.screen.capture_count(), 8);
  EXPECT_EQ(rig.count_line("AI 分析队列已满（8），本次截图已跳过"), 0u);

  rig.screen.move_to(640, 480);
  app._run_capture_tick();
  EXPECT_EQ(rig.screen.capture_count(), 8);  // skipped before the capture
  EXPECT_EQ(rig.lines().back(), "AI 分析队列已满（8），本次截图已跳过");
  ASSERT_EQ(rig.cloud.record_count(), 1u);
  const Json r = rig.cloud.records[0];
  EXPECT_EQ(r["api_http_status"], 0);
  EXPECT_TRUE(r["analysis"].is_null());
  EXPECT_TRUE(r["raw_response"].is_null());
  EXPECT_EQ(r["api_error"], "截图跳过: AI 分析队列已满（8）");
  EXPECT_EQ(r["mouse_x"], 640);
  EXPECT_EQ(r["capture_trigger"], "schedule");
  EXPECT_EQ(r["manual_capture"], 0);
  EXPECT_EQ(r["llm_skipped"], 1);
  EXPECT_EQ(r["llm_skip_reason"], "analysis_queue_full");
  EXPECT_FALSE(r.contains("capture_mode"));

  hold.unlock();
  ASSERT_TRUE(rig.drain());
  EXPECT_EQ(rig.cloud.record_count(), 9u);
  // With room again, the next tick captures.
  rig.screen.move_to(1, 1);
  app._run_capture_tick();
  EXPECT_EQ(rig.screen.capture_count(), 9);
  ASSERT_TRUE(rig.drain());
}

TEST(CaptureTick, StopDuringCaptureDiscardsTheImages) {
  RecorderRig rig;
  auto& app = rig.make();
  rig.screen.close_gate();
  std::thread tick([&] { app._run_capture_tick(true, "web_button"); });
  ASSERT_TRUE(rig.screen.wait_in_capture());
  app.stop_event().set();
  rig.screen.open_gate();
  tick.join();
  EXPECT_EQ(rig.cloud.record_count(), 0u);
  EXPECT_EQ(app.pending_llm_count(), 0);
  EXPECT_TRUE(rig.vision.image_calls.empty());
}

}  // namespace
}  // namespace kestrel
