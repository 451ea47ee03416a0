// The recording state: what the tray, the title and the page show, from what the
// recorder reports.
#include <gtest/gtest.h>

#include <functional>

#include "kestrel/controllers/web_recorder/recording_state.h"
#include "support/recorder_fakes.h"
#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using Machine = RecordingStateMachine;

TEST(RecordingState, ReportsLeadToTheStateWithPausePrecedingEveryProblem) {
  struct Case {
    const char* name;
    bool signed_in, settings_ready;
    std::function<void(Machine&)> reports;
    const char* state;
    const char* problem;
    const char* text;
  } cases[] = {
      {"all well", true, true, [](Machine&) {}, "recording", "", "正在记录"},
      {"signed out", false, true, [](Machine&) {}, "problem", "signed_out", "未在记录：未登录"},
      {"settings not yet", true, false, [](Machine&) {}, "problem", "waiting_settings",
       "未在记录：等待云端配置"},
      {"capture failed", true, true, [](Machine& m) { m.capture_failed(); }, "problem",
       "capture_failing", "未在记录：截图失败"},
      {"capture works again", true, true,
       [](Machine& m) {
         m.capture_failed();
         m.capture_succeeded();
       },
       "recording", "", "正在记录"},
      {"two model failures are not yet a problem", true, true,
       [](Machine& m) {
         m.analysis_failed();
         m.analysis_failed();
       },
       "recording", "", "正在记录"},
      {"three in a row are", true, true,
       [](Machine& m) {
         for (int i = 0; i < 3; ++i) m.analysis_failed();
       },
       "problem", "model_failing", "未在记录：AI 分析连续失败"},
      {"a success in between starts the count again", true, true,
       [](Machine& m) {
         m.analysis_failed();
         m.analysis_failed();
         m.analysis_succeeded();
         m.analysis_failed();
       },
       "recording", "", "正在记录"},
      {"signed out comes before a failing capture", true, true,
       [](Machine& m) {
         m.capture_failed();
         m.set_signed_in(false);
         m.capture_failed();
       },
       "problem", "signed_out", "未在记录：未登录"},
      {"a new sign-in forgets the failures", false, true,
       [](Machine& m) {
         m.capture_failed();
         m.set_signed_in(true);
       },
       "recording", "", "正在记录"},
      {"paused while signed out", false, false, [](Machine& m) { m.set_paused(true); }, "paused",
       "", "已暂停记录"},
      {"paused with an end", true, true,
       [](Machine& m) { m.set_paused(true, test::local_time(2026, 3, 2, 10, 20, 0)); }, "paused",
       "", "已暂停记录，至 10:20 自动恢复"},
      {"resumed", true, true,
       [](Machine& m) {
         m.set_paused(true);
         m.set_paused(false);
       },
       "recording", "", "正在记录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.signed_in, c.settings_ready);
    c.reports(m);
    const Json j = m.status().to_json();
    EXPECT_EQ(j["state"], c.state);
    EXPECT_EQ(j["problem"], c.problem);
    EXPECT_EQ(j["text"], c.text);
  }
}

TEST(RecordingState, TheListenerHearsEachChangeOnce) {
  Machine m(true, false);
  std::vector<std::string> heard;
  m.set_listener([&](const RecordingStatus& s) { heard.push_back(s.text()); });
  m.set_settings_ready(true);
  m.capture_succeeded();  // no change
  m.analysis_failed();
  m.analysis_failed();
  m.analysis_failed();
  m.analysis_failed();  // still the same problem
  m.set_paused(true);
  m.set_paused(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"正在记录", "未在记录：AI 分析连续失败", "已暂停记录",
                                             "未在记录：AI 分析连续失败"}));
}

TEST(RecordingState, TheRecorderReportsSignInCapturesAndAnalyses) {
  test::RecorderRig rig;
  auto& app = rig.make();
  EXPECT_EQ(app.recording_state().status().problem, RecordingProblem::WaitingForSettings);
  rig.settings.set_cloud(Json{{"interval_sec", 60}});
  app._start_config_fetch();
  ASSERT_TRUE(test::wait_for_condition([&] { return app.config_ready(); }));
  EXPECT_EQ(app.recording_state().status().mode, RecordingMode::Recording);

  rig.screen.mode = test::FakeScreen::Mode::CaptureError;
  app._run_capture_tick(true, "web_button");
  EXPECT_EQ(app.recording_state().status().problem, RecordingProblem::CaptureFailing);
  rig.screen.mode = test::FakeScreen::Mode::Images;

  rig.vision.image_result = ModelCallResult{};
  rig.vision.image_result.http_status = 500;
  for (int i = 0; i < 3; ++i) {
    app._run_capture_tick(true, "web_button");
    ASSERT_TRUE(rig.drain());
  }
  EXPECT_EQ(app.recording_state().status().problem, RecordingProblem::ModelFailing);

  rig.cloud.logged_in = false;
  app._run_capture_tick(true, "web_button");
  EXPECT_EQ(app.recording_state().status().problem, RecordingProblem::SignedOut);
}

}  // namespace
}  // namespace kestrel
