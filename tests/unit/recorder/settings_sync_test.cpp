// Applying cloud settings, the fetch thread with its alert, and device status reports.
#include <gtest/gtest.h>

#include "kestrel/controllers/web_recorder/settings_apply.h"
#include "kestrel/util/text.h"
#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using test::RecorderRig;

EffectiveSettings base() {
  return EffectiveSettings{120, 10, "local prompt", "doubao-seed-2-0-mini-260215", "local-key"};
}

TEST(SettingsApply, ValuesAreConvertedClampedOrLeftAlone) {
  struct Case {
    Json doc;
    long long interval;
    long long idle;
    std::vector<std::string> labels;
  } cases[] = {
      {{{"interval_sec", 5}}, 10, 10, {"截图间隔"}},
      {{{"interval_sec", "300"}}, 300, 10, {"截图间隔"}},
      {{{"interval_sec", 12.7}}, 12, 10, {"截图间隔"}},
      {{{"interval_sec", nullptr}}, 120, 10, {}},
      {{{"interval_sec", "abc"}}, 120, 10, {}},
      {{{"interval_sec", 100000}}, 86400, 10, {"截图间隔"}},
      {{{"interval_sec", 120}}, 120, 10, {}},
      {{{"mouse_idle_cycles", 0}}, 120, 1, {"鼠标静止周期"}},
      {{{"mouse_idle_cycles", 900}, {"interval_sec", 60}}, 60, 500, {"截图间隔", "鼠标静止周期"}},
      {Json::object(), 120, 10, {}},
  };
  for (const auto& c : cases) {
    EffectiveSettings s = base();
    EXPECT_EQ(apply_settings_document(s, c.doc), c.labels) << c.doc.dump();
    EXPECT_EQ(s.interval_sec, c.interval) << c.doc.dump();
    EXPECT_EQ(s.mouse_idle_cycles, c.idle) << c.doc.dump();
  }
}

TEST(SettingsApply, TextValuesNeedTheRightFormAndThePromptIsCut) {
  std::string long_prompt;
  for (int i = 0; i < 20000; ++i) long_prompt += (i % 2 ? "字" : "a");
  struct Case {
    Json doc;
    EffectiveSettings expect;
    std::vector<std::string> labels;
  } cases[] = {
      {{{"analysis_prompt", "  新提示词 \n"}},
       {120, 10, "新提示词", "doubao-seed-2-0-mini-260215", "local-key"},
       {"提示词"}},
      {{{"analysis_prompt", " \u3000 "}}, base(), {}},
      {{{"analysis_prompt", 42}}, base(), {}},
      {{{"analysis_prompt", long_prompt}},
       {120, 10, cut_code_points(long_prompt, 16000), "doubao-seed-2-0-mini-260215", "local-key"},
       {"提示词"}},
      {{{"ark_model", "doubao-seed-2-0-pro-260215"}},
       {120, 10, "local prompt", "doubao-seed-2-0-pro-260215", "local-key"},
       {"模型"}},
      {{{"ark_model", "gpt-4o"}}, base(), {}},
      {{{"ark_model", "doubao-seed-2-0-pro-260215 "}}, base(), {}},
      {{{"ark_api_key", " new-key "}},
       {120, 10, "local prompt", "doubao-seed-2-0-mini-260215", "new-key"},
       {"API Key"}},
      {{{"ark_api_key", "   "}}, base(), {}},
      {{{"ark_api_key", "k"},
        {"ark_model", "doubao-seed-1-6-flash-250828"},
        {"analysis_prompt", "p"}},
       {120, 10, "p", "doubao-seed-1-6-flash-250828", "k"},
       {"提示词", "模型", "API Key"}},
  };
  for (const auto& c : cases) {
    EffectiveSettings s = base();
    auto labels = apply_settings_document(s, c.doc);
    std::string what = c.doc.dump().substr(0, 60);
    EXPECT_EQ(labels, c.labels) << what;
    EXPECT_EQ(s.analysis_prompt, c.expect.analysis_prompt) << what;
    EXPECT_EQ(s.ark_model, c.expect.ark_model) << what;
    EXPECT_EQ(s.ark_api_key, c.expect.ark_api_key) << what;
  }
  EXPECT_EQ(code_point_count(cut_code_points(long_prompt, 16000)), 16000u);
}

TEST(SettingsSync, AChangeSetIsAnnouncedAndReportedOnceButAlwaysApplied) {
  RecorderRig rig;
  auto& app = rig.make();
  app._apply_settings_data(
      Json{{"interval_sec", 120}, {"ark_model", "doubao-seed-2-0-mini-260215"}});
  EXPECT_TRUE(rig.lines().empty());  // equal to the local values: no line, no report

  app._apply_settings_data(Json{{"interval_sec", 60}, {"ark_api_key", "k2"}});
  app._apply_settings_data(Json{{"interval_sec", 30}, {"ark_api_key", "k3"}});
  EXPECT_EQ(app.interval_sec(), 30);
  EXPECT_EQ(app.ark_api_key(), "k3");
  EXPECT_EQ(rig.count_line("已同步云端统一配置：截图间隔、API Key"), 1u);
  app._apply_settings_data(Json{{"interval_sec", 45}});
  EXPECT_EQ(rig.count_line("已同步云端统一配置：截图间隔"), 1u);

  // Each announced change sent one device status report with the cached document.
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.device_report_count() == 2; }));
  ASSERT_TRUE(rig.wait_line("设备状态已上报", 2));
  EXPECT_EQ(rig.cloud.locked(rig.cloud.device_reports)[0].first, KESTREL_VERSION);
}

TEST(SettingsSync, SaveRequestRefreshesAndAnswersReadOnly) {
  RecorderRig rig;
  rig.settings.set_cloud(Json{{"mouse_idle_cycles", 3}});
  auto& app = rig.make();
  Json answer = app.apply_settings(Json{{"interval_sec", 999}, {"analysis_prompt", "mine"}});
  EXPECT_EQ(answer, (Json{{"ok", false}, {"message", kReadOnlySettingsMessage}}));
  EXPECT_EQ(rig.settings.refresh_count(), 1);
  EXPECT_EQ(app.interval_sec(), 120);     // the form is ignored
  EXPECT_EQ(app.mouse_idle_cycles(), 3);  // the cloud's value arrived with the refresh
}

TEST(SettingsFetch, SignedOutMeansReadyAtOnceWithoutAThread) {
  RecorderRig rig;
  rig.cloud.logged_in = false;
  auto& app = rig.make();
  EXPECT_EQ(app.config_status(),
            (Json{{"loaded", false}, {"fail_count", 0}, {"show_alert", false}}));
  app._start_config_fetch();
  EXPECT_TRUE(app.config_ready());
  EXPECT_EQ(rig.settings.refresh_count(), 0);
  EXPECT_EQ(rig.clock.waiters(), 0u);
}

TEST(SettingsFetch, RetriesEveryFiveSecondsAndSaysSoPlainlyFromTheTwentiethFailure) {
  RecorderRig rig;
  auto& app = rig.make();
  app._start_config_fetch();
  app._start_config_fetch();  // a second start while one runs starts nothing
  for (int n = 1; n <= 19; ++n) {
    ASSERT_TRUE(rig.wait_line("云端配置拉取失败（第 " + std::to_string(n) + " 次），5秒后重试…"));
    rig.clock.await_waiters(1);
    rig.clock.advance(std::chrono::seconds(5));
  }
  // Network failures are no reason to bind the device again: no alert, a truthful line.
  const std::string many = "云端配置多次获取失败，请检查网络连接";
  ASSERT_TRUE(rig.wait_line(many));
  EXPECT_EQ(app.config_status(),
            (Json{{"loaded", false}, {"fail_count", 20}, {"show_alert", false}}));
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(rig.wait_line(many, 2));  // the line repeats at every further failure
  EXPECT_EQ(app.config_status()["fail_count"], 21);
  EXPECT_EQ(rig.settings.refresh_count(), 21);
  EXPECT_EQ(rig.count_line("配置获取失败，请退出应用后重新登录以完成设备绑定"), 0u);

  rig.settings.set_cloud(Json{{"interval_sec", 60}});
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(test::wait_for_condition([&] { return app.config_ready(); }));
  EXPECT_EQ(app.config_status(),
            (Json{{"loaded", true}, {"fail_count", 0}, {"show_alert", false}}));
  EXPECT_EQ(app.interval_sec(), 60);
  // The thread ended: a new start (as after sign-in) runs again.
  ASSERT_TRUE(test::wait_for_condition([&] {
    app._start_config_fetch();  // refused until the finished thread has cleared its mark
    return rig.settings.refresh_count() >= 23;
  }));
}

TEST(SettingsFetch, NeedRebindOfADeviceBoundBeforeRaisesTheAlertAtTheFirstFailure) {
  RecorderRig rig;
  rig.cloud.settings_error = "need_rebind";
  rig.settings.saved = Json{{"interval_sec", 60}};  // this device had its settings before
  auto& app = rig.make();
  app._start_config_fetch();
  ASSERT_TRUE(rig.wait_line("配置获取失败，请退出应用后重新登录以完成设备绑定"));
  EXPECT_EQ(app.config_status(),
            (Json{{"loaded", false}, {"fail_count", 1}, {"show_alert", true}}));
  // The cloud answered: the saved settings are not taken for an unbound device.
  EXPECT_EQ(app.interval_sec(), 120);
  EXPECT_EQ(rig.count_line("云端暂不可达，使用上次的云端配置继续记录"), 0u);
  app.shutdown();  // the retry wait ends at once
}

TEST(SettingsFetch, FirstBindWaitsQuietly) {
  RecorderRig rig;
  rig.cloud.settings_error = "need_rebind";  // a new user still on the bind step
  auto& app = rig.make();
  app._start_config_fetch();
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(test::wait_for_condition([&] { return app.config_status()["fail_count"] == n; }));
    rig.clock.await_waiters(1);
    if (n < 4) rig.clock.advance(std::chrono::seconds(5));
  }
  EXPECT_EQ(rig.lines(), std::vector<std::string>{"等待绑定设备"});  // once, and nothing else
  EXPECT_FALSE(app.show_rebind_alert());

  // Bound now (the fetch waits for its fifth attempt): that attempt brings the settings.
  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.settings_error.reset();
  }
  rig.settings.set_cloud(Json{{"mouse_idle_cycles", 4}});
  rig.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(test::wait_for_condition([&] { return app.config_ready(); }));
  EXPECT_EQ(app.mouse_idle_cycles(), 4);
}

TEST(SettingsFetch, OfflineStartRecordsWithTheSavedSettingsAndTakesTheFreshOnes) {
  RecorderRig rig;
  rig.settings.saved = Json{{"interval_sec", 60}, {"ark_api_key", "saved-key"}};
  auto& app = rig.make();
  std::thread scheduler([&] { app._scheduler_loop(); });
  app._start_config_fetch();
  ASSERT_TRUE(rig.wait_line("云端暂不可达，使用上次的云端配置继续记录"));
  ASSERT_TRUE(rig.wait_line("云端配置已就绪，开始后台截图记录"));
  EXPECT_EQ(app.interval_sec(), 60);
  EXPECT_EQ(app.ark_api_key(), "saved-key");
  EXPECT_EQ(rig.settings.load_global_settings(false), *rig.settings.saved);  // in the cache
  EXPECT_EQ(app.config_status(),
            (Json{{"loaded", true}, {"fail_count", 1}, {"show_alert", false}}));

  // The scheduler runs: the first capture comes 2 s later, while the fetch retries.
  rig.clock.await_waiters(2);
  rig.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.record_count() == 1; }));
  EXPECT_EQ(rig.count_line("云端配置拉取失败（第 1 次），5秒后重试…"), 1u);

  // The cloud is back: the fetch takes the fresh document and ends.
  rig.settings.set_cloud(Json{{"interval_sec", 90}});
  ASSERT_TRUE(test::wait_for_condition([&] {
    rig.clock.advance(std::chrono::seconds(1));
    return app.config_status()["fail_count"] == 0;
  }));
  EXPECT_EQ(app.interval_sec(), 90);
  EXPECT_EQ(rig.count_line("云端暂不可达，使用上次的云端配置继续记录"), 1u);
  app.shutdown();
  scheduler.join();
}

TEST(DeviceStatus, FirstReportAfterReadinessPlus300SecondsThenEvery1800) {
  RecorderRig rig;
  rig.cloud.logged_in = false;
  auto& app = rig.make();
  app._start_config_fetch();  // nobody signed in: ready at once
  rig.cloud.logged_in = true;
  rig.settings.cache = Json{{"interval_sec", 60}, {"custom", "kept"}};
  std::thread loop([&] { app._device_status_report_loop(); });
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(299));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.cloud.device_report_count(), 0u);
  rig.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.device_report_count() == 1; }));
  EXPECT_EQ(rig.cloud.locked(rig.cloud.device_reports)[0].second, rig.settings.cache);
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(1799));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.cloud.device_report_count(), 1u);
  rig.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.device_report_count() == 2; }));
  app.stop_event().set();
  loop.join();
}

TEST(DeviceStatus, WaitsAtMostSixtySecondsForReadiness) {
  RecorderRig rig;  // signed in, no fetch: readiness never comes
  rig.cloud.clock = &rig.clock;
  auto& app = rig.make();
  const auto start = rig.clock.now();
  std::thread loop([&] { app._device_status_report_loop(); });
  // Step time on, each step only once the loop waits anew (60 s for readiness, then 300 s).
  ASSERT_TRUE(test::wait_for_condition([&] {
    rig.clock.await_waiters(1);
    rig.clock.advance(std::chrono::seconds(5));
    return rig.cloud.device_report_count() == 1;
  }));
  EXPECT_EQ(rig.cloud.locked(rig.cloud.device_report_times)[0] - start, std::chrono::seconds(360));
  app.stop_event().set();
  loop.join();
}

TEST(DeviceStatus, ReportOutcomesBecomeLines) {
  struct Case {
    Json result;
    bool throws;
    std::string line;
  } cases[] = {
      {test::ok_result(), false, "设备状态已上报"},
      {test::fail_result("上报设备状态失败: timeout"), false,
       "设备状态上报失败: 上报设备状态失败: timeout"},
      {Json{{"success", false}}, false, "设备状态上报失败: 未知错误"},
      {test::ok_result(), true, "设备状态上报异常: RuntimeError: socket closed"},
  };
  for (const auto& c : cases) {
    RecorderRig rig;
    rig.cloud.device_report_result = c.result;
    rig.cloud.device_report_throws = c.throws;
    auto& app = rig.make();
    app._do_report_device_status();
    EXPECT_EQ(rig.lines().back(), c.line);
    EXPECT_EQ(rig.cloud.device_reports[0].second, Json::object());  // nothing cached
  }
  RecorderRig signed_out;
  signed_out.cloud.logged_in = false;
  signed_out.make()._do_report_device_status();
  EXPECT_EQ(signed_out.cloud.device_report_count(), 0u);
}

}  // namespace
}  // namespace kestrel
