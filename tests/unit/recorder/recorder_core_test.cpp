// Status list, trigger coalescing, the scheduler, shutdown and the log folder.
#include <gtest/gtest.h>

#include <thread>

#include "kestrel/controllers/web_recorder/status_list.h"
#include "kestrel/util/time.h"
#include "support/fake_key_sources.h"
#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using test::local_time;
using test::RecorderRig;

TEST(StatusList, KeepsTheThirtyNewestStampedLinesOldestFirst) {
  FakeClock clock(local_time(2026, 3, 2, 14, 3, 7));
  StatusList list(clock);
  list.post("第一条");
  EXPECT_EQ(list.lines(), std::vector<std::string>{"14:03:07 第一条"});
  for (int i = 2; i <= 31; ++i) list.post("line " + std::to_string(i));
  auto lines = list.lines();
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "14:03:07 line 2");  // the former second is now the oldest
  EXPECT_EQ(lines.back(), "14:03:07 line 31");
}

TEST(Coalescing, ReturnDuringARunningTickIsSkippedWithALine) {
  RecorderRig rig;
  auto& app = rig.make();
  rig.screen.close_gate();
  app._submit_capture_tick(false, "schedule");
  ASSERT_TRUE(rig.screen.wait_in_capture());

  app._trigger_return_key_capture();
  app.capture_now();
  rig.screen.open_gate();
  ASSERT_TRUE(rig.drain());
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.record_count() == 1; }));

  auto lines = rig.lines();
  // capture_now posts its own line before it is turned away.
  auto now_line = std::find(lines.begin(), lines.end(), "正在立即截图记录");
  ASSERT_NE(now_line, lines.end());
  EXPECT_EQ(rig.count_line(kCaptureBusyLine), 2u);
  EXPECT_EQ(*(now_line + 1), kCaptureBusyLine);
  // Nothing was deferred: once the tick is over no further capture follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.screen.capture_count(), 1);
}

TEST(Coalescing, TimerDuringAForcedTickIsDroppedSilently) {
  RecorderRig rig;
  auto& app = rig.make();
  rig.screen.close_gate();
  app.capture_now();
  ASSERT_TRUE(rig.screen.wait_in_capture());
  app._submit_capture_tick(false, "schedule");
  rig.screen.open_gate();
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.record_count() == 1; }));
  EXPECT_EQ(rig.count_line(kCaptureBusyLine), 0u);
  EXPECT_EQ(rig.screen.capture_count(), 1);
  EXPECT_EQ(rig.cloud.locked(rig.cloud.records)[0]["capture_trigger"], "web_button");

  // The pending mark is released once the tick has ended: one later trigger runs. (Firing
  // triggers in a loop until one got through could let two through when the loop is
  // paused between its test and its trigger.)
  ASSERT_TRUE(test::wait_for_condition([&] { return !app.capture_task_pending(); }));
  app._trigger_return_key_capture();
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.record_count() == 2; }));
  EXPECT_EQ(rig.count_line(kCaptureBusyLine), 0u);
  EXPECT_EQ(rig.screen.capture_count(), 2);
  EXPECT_EQ(rig.cloud.locked(rig.cloud.records)[1]["capture_trigger"], "enter_key");
}

TEST(Coalescing, AKeyPressFromTheWindowsHookReachesTheRecorder) {
  test::FakeUser32 user32;  // outlives the recorder and its listener thread
  RecorderRig rig;
  auto& app = rig.make(Os::Other, {Os::Windows, &user32, nullptr});
  app.start_background();
  user32.send({test::FakeUser32::down(windows::VK_RETURN)});
  // The message pump pauses 10 ms between empty peeks, on the recorder's clock.
  ASSERT_TRUE(test::wait_for_condition([&] {
    rig.clock.advance(std::chrono::milliseconds(10));
    return rig.cloud.record_count() == 1;
  }));
  EXPECT_EQ(rig.cloud.locked(rig.cloud.records)[0]["manual_capture"], 1);
  app.shutdown();
}

TEST(Scheduler, TicksEveryIntervalFromTwoSecondsAfterReadiness) {
  RecorderRig rig;
  rig.cloud.logged_in = false;  // readiness comes at once; every tick posts the sign-in line
  rig.settings.interval_sec = 30;
  auto& app = rig.make();
  app._start_config_fetch();
  EXPECT_TRUE(app.config_ready());
  std::thread scheduler([&] { app._scheduler_loop(); });

  const std::string skipped = "未登录，跳过截图记录";
  ASSERT_TRUE(rig.wait_line("云端配置已就绪，开始后台截图记录"));
  rig.clock.await_waiters(1);  // the 2-second start-up pause
  EXPECT_EQ(rig.lines(),
            (std::vector<std::string>{"等待云端配置加载…", "云端配置已就绪，开始后台截图记录"}));
  rig.clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(rig.count_line(skipped), 0u);
  rig.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(rig.wait_line(skipped, 1));
  for (size_t n = 2; n <= 4; ++n) {
    rig.clock.await_waiters(1);
    rig.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(rig.wait_line(skipped, n));
  }
  app.shutdown();
  scheduler.join();
  EXPECT_EQ(rig.count_line(skipped), 4u);
}

TEST(Scheduler, NoScheduledCaptureWhileTheCloudKeepsFailing) {
  RecorderRig rig;  // signed in, the cloud answers nothing usable
  auto& app = rig.make();
  std::thread scheduler([&] { app._scheduler_loop(); });
  app._start_config_fetch();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(rig.wait_line("云端配置拉取失败（第 " + std::to_string(i) + " 次），5秒后重试…"));
    rig.clock.await_waiters(2);  // the scheduler on readiness, the fetch on its 5 s retry
    rig.clock.advance(std::chrono::seconds(5));
  }
  ASSERT_TRUE(rig.wait_line("云端配置拉取失败（第 4 次），5秒后重试…"));
  EXPECT_EQ(rig.screen.capture_count(), 0);
  EXPECT_EQ(rig.count_line("云端配置已就绪，开始后台截图记录"), 0u);
  rig.settings.set_cloud(Json{{"interval_sec", 60}});
  rig.clock.await_waiters(2);
  rig.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(rig.wait_line("云端配置已就绪，开始后台截图记录"));
  app.shutdown();
  scheduler.join();
}

TEST(Shutdown, TriggersAfterShutdownReachNothingAndRepeatedCallsUploadOnce) {
  RecorderRig rig;
  auto& app = rig.make();
  app.shutdown();  // quit_app from the page
  app.shutdown();  // the entry after the event loop
  app.shutdown();  // the program object going away
  app._trigger_return_key_capture();
  app._submit_capture_tick(false, "schedule");
  app.capture_now();
  EXPECT_FALSE(app.submit_work_summary());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.screen.capture_count(), 0);
  EXPECT_EQ(rig.count_line(kCaptureBusyLine), 0u);
  // Signed in: the final idle upload ran once, at the first call.
  EXPECT_EQ(rig.cloud.idle_upload_count(), 1u);
  EXPECT_EQ(rig.count_line("闲置统计已同步到云端"), 1u);
}

TEST(Shutdown, QueuedAnalysesAreCancelledAndReleaseThePendingCount) {
  RecorderRig rig;
  auto& app = rig.make();
  // Occupy all four analysis workers so that the tick's analysis stays queued.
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
  app._run_capture_tick(true, "web_button");
  EXPECT_EQ(app.pending_llm_count(), 1);
  app.shutdown();
  EXPECT_EQ(app.pending_llm_count(), 0);
  hold.unlock();
  EXPECT_EQ(rig.cloud.record_count(), 0u);
}

TEST(StartBackground, RunsTheBackgroundPartsAndAnnouncesItself) {
  RecorderRig rig;
  rig.cloud.logged_in = false;
  auto& app = rig.make();
  app.start_background();
  EXPECT_TRUE(std::filesystem::is_directory(rig.dir.path() / "data" / "log"));
  ASSERT_TRUE(rig.wait_line("云端配置已就绪，开始后台截图记录"));
  auto lines = rig.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), kReturnKeyUnsupportedLine), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WebView 控制台已启动，后台截图记录任务运行中"),
            lines.end());
  app.shutdown();
}

TEST(StartBackground, TheLegacyCleanupReportsUntilTheRecorderIsGone) {
  RecorderRig rig;
  rig.cloud.logged_in = false;
  StatusSink sink;
  rig.legacy_cleanup = [&](StatusSink s) { sink = std::move(s); };
  rig.make().start_background();
  ASSERT_TRUE(sink);
  sink("已清理 3 个日志文件");
  EXPECT_EQ(rig.count_line("已清理 3 个日志文件"), 1u);
  rig.app->shutdown();
  rig.app.reset();
  sink("清理结束");  // the cleanup thread outlives the recorder: nothing happens
}

TEST(OpenLogDir, StartsTheSystemOpenerWithThePathAsItsOnlyArgument) {
  struct Case {
    Os os;
    std::string opener;
  } cases[] = {{Os::Other, "xdg-open"}, {Os::MacOS, "open"}, {Os::Windows, "explorer"}};
  for (const auto& c : cases) {
    RecorderRig rig;
    auto& app = rig.make(c.os);
    app.open_log_dir();
    auto log_dir = std::filesystem::absolute(rig.dir.path() / "data" / "log").string();
    EXPECT_TRUE(std::filesystem::is_directory(log_dir));
    ASSERT_EQ(rig.runner.spawned.size(), 1u);
    EXPECT_EQ(rig.runner.spawned[0], (std::vector<std::string>{c.opener, log_dir}));
    EXPECT_EQ(rig.lines().back(), "已打开日志目录：" + log_dir);
  }
  RecorderRig rig;
  rig.runner.fail = true;
  rig.make().open_log_dir();
  EXPECT_EQ(rig.lines().back(), "打开日志目录失败：No such file or directory");
}

}  // namespace
}  // namespace kestrel
