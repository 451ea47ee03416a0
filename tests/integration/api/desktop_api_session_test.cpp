// Sign-in, registration, binding, sign-out, bootstrap, dashboard and the window hooks.
#include <gtest/gtest.h>

#include <iterator>
#include <thread>

#include "desktop_api_rig.h"
#include "kestrel/api/desktop_api/api_error.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/paths.h"

namespace kestrel::test {
namespace {

Json login_payload(const std::string& phone) {
  return Json::array({Json{{"phone", phone}}});
}

TEST(DesktopApiSession, SignedOutBootstrapSendsThePageToLogin) {
  ApiRig rig({.signed_in = false});
  Json boot = rig.call("get_bootstrap");
  EXPECT_EQ(boot["app_name"], "NorvaneAI日报助手");
  EXPECT_EQ(boot["app_version"], KESTREL_VERSION);
  EXPECT_EQ(boot["logged_in"], false);
  EXPECT_EQ(boot["device_id"], kBoundDevice);
  EXPECT_EQ(boot["user"], Json());
  EXPECT_EQ(boot["initial_route"], "/login");
  EXPECT_EQ(boot["log_dir"], rig.paths().log_dir.string());
  EXPECT_EQ(boot["autostart"], (Json{{"supported", false}, {"enabled", false}}));
  EXPECT_EQ(boot["config_status"], rig.call("get_config_status"));
  EXPECT_TRUE(boot["config_status"].contains("show_alert"));
  EXPECT_EQ(boot["dashboard"], Json());
}

TEST(DesktopApiSession, BootstrapNeverWaitsForTokenFiguresButTheDashboardRefreshesThem) {
  ApiRig rig;
  rig.save_log(
      {{"recorded_at", "2026-03-02T09:00:00.000+08:00"},
       {"analysis", "写代码"},
       {"raw_response",
        {{"usage",
          {{"input_tokens", 1000000}, {"output_tokens", 234567}, {"total_tokens", 1234567}}}}}});

  Json boot = rig.call("get_bootstrap");
  EXPECT_EQ(boot["initial_route"], "/dashboard");
  EXPECT_EQ(
      boot["user"],
      (Json{
          {"phone", kPhone}, {"name", "张三"}, {"position", "工程师"}, {"department", "研发部"}}));
  const Json& dash = boot["dashboard"];
  EXPECT_EQ(dash["title"], "NorvaneAI日报助手 控制台");
  EXPECT_EQ(dash["runtime"]["total_tokens"], 0);
  EXPECT_EQ(dash["runtime"]["total_tokens_text"], "0");
  rig.api().wait_token_stats_idle();
  EXPECT_EQ(rig.call("get_runtime_state")["total_tokens"], 0) << "nothing started a refresh";

  rig.call("get_dashboard");  // starts the refresh and answers at once
  rig.api().wait_token_stats_idle();
  Json runtime = rig.call("get_runtime_state", Json::array({false}));
  EXPECT_EQ(runtime["total_tokens"], 1234567);
  EXPECT_EQ(runtime["total_tokens_text"], "1,234,567");
  EXPECT_EQ(runtime["input_tokens"], 1000000);
  EXPECT_EQ(runtime["output_tokens"], 234567);
  EXPECT_EQ(runtime["token_file_count"], 1);
  EXPECT_TRUE(runtime.contains("success_count"));
  EXPECT_TRUE(runtime.contains("pending_llm_count"));
  EXPECT_TRUE(runtime["status_messages"].is_array());
  // The records waiting in the outbox come last, in both answers.
  EXPECT_EQ(std::prev(runtime.end()).key(), "pending_upload_count");
  EXPECT_EQ(runtime["pending_upload_count"], 0);
  Json dashboard = rig.call("get_dashboard");
  EXPECT_EQ(std::prev(dashboard.end()).key(), "pending_upload_count");
  EXPECT_EQ(std::prev(dashboard["runtime"].end()).key(), "pending_upload_count");
}

TEST(DesktopApiSession, PagesPollingFromSeveralThreadsSeeWholeFigures) {
  ApiRig rig;
  rig.save_log(
      {{"recorded_at", "2026-03-02T09:00:00.000+08:00"},
       {"raw_response",
        {{"usage", {{"input_tokens", 1200}, {"output_tokens", 34}, {"total_tokens", 1234}}}}}});
  // The bridge runs page calls on several threads at once.
  std::vector<std::thread> pages;
  for (int t = 0; t < 4; ++t) {
    pages.emplace_back([&rig, t] {
      for (int i = 0; i < 15; ++i) {
        Json answer = t % 2 ? rig.call("get_runtime_state", Json::array({true}))
                            : rig.call("get_dashboard_data", Json::array({true}))["runtime"];
        const long long total = answer["total_tokens"];
        EXPECT_TRUE(total == 0 || total == 1234) << total;
      }
    });
  }
  for (auto& page : pages) page.join();
  rig.api().wait_token_stats_idle();
  Json runtime = rig.call("get_runtime_state");
  EXPECT_EQ(runtime["total_tokens"], 1234);
  EXPECT_EQ(runtime["total_tokens_text"], "1,234");
}

TEST(DesktopApiSession, TokenFiguresFallBackToLocalFilesWhenTheCloudCannotTell) {
  ApiRig rig({.cloud_reachable = false});
  write_json_file(
      rig.paths().log_dir / "activity_20260301_090000.json",
      Json{{"recorded_at", "2026-03-01T09:00:00+08:00"},
           {"raw_response", {{"usage", {{"input_tokens", 600}, {"output_tokens", 400}}}}}});
  Json figures = rig.api().collect_token_stats();
  EXPECT_EQ(figures["total_tokens"], 1000);
  EXPECT_EQ(figures["total_tokens_text"], "1,000");
  EXPECT_EQ(figures["token_file_count"], 1);
}

TEST(DesktopApiSession, SignInOutcomes) {
  struct Case {
    const char* name;
    RigOptions options;
    std::string phone;
    Json expected;
  };
  const Case cases[] = {
      {"no phone",
       {.signed_in = false},
       " \u3000",
       Json{{"success", false}, {"message", "请输入手机号"}}},
      {"unknown user",
       {.signed_in = false},
       "13800000000",
       Json{{"success", false}, {"message", "用户不存在，请先注册"}, {"need_register", true}}},
      {"service unreachable",
       {.signed_in = false, .cloud_reachable = false},
       kPhone,
       Json{{"success", false}, {"message", "用户不存在，请先注册"}, {"need_register", true}}},
      {"bound device, phone in blanks",
       {.signed_in = false},
       std::string(" ") + kPhone + "\t",
       Json{{"success", true}, {"message", "登录成功"}, {"need_bind_device", false}}},
      {"device found again by address and host",
       {.signed_in = false, .bound_device = false},
       kPhone,
       Json{{"success", true},
            {"message", "登录成功，已自动恢复设备绑定"},
            {"need_bind_device", false}}},
      {"device unknown",
       {.signed_in = false, .bound_device = false, .host_name = "other-pc"},
       kPhone,
       Json{{"success", true}, {"message", "登录成功，请绑定设备"}, {"need_bind_device", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiRig rig(c.options);
    Json answer = rig.call("login", login_payload(c.phone));
    EXPECT_EQ(answer, c.expected);
    const bool signed_in = c.expected["success"] == true;
    EXPECT_EQ(rig.cloud().is_logged_in(), signed_in);
    if (signed_in) {
      EXPECT_EQ(rig.cloud().user_phone(), kPhone);
      EXPECT_EQ(read_json_object_file(rig.paths().user_config_file),
                (Json{{"phone", kPhone},
                      {"name", "张三"},
                      {"position", "工程师"},
                      {"department", "研发部"}}));
      EXPECT_EQ(rig.call("get_bootstrap")["initial_route"], "/dashboard");
    }
    if (c.expected.value("message", "") == "登录成功，已自动恢复设备绑定") {
      EXPECT_EQ(read_text_file(rig.paths().device_id_file), kBoundDevice);
      EXPECT_EQ(rig.cloud().device_id(), kBoundDevice);
    }
  }
}

TEST(DesktopApiSession, RegistrationChecksTheFormInOrder) {
  ApiRig rig({.signed_in = false});
  struct Case {
    Json payload;
    const char* message;
  };
  const Case cases[] = {
      {Json::object(), "请输入手机号"},
      {{{"phone", "13700000000"}, {"position", "x"}}, "请输入姓名"},
      {{{"phone", "13700000000"}, {"name", "李四"}, {"position", "  "}}, "请输入岗位"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call("register", Json::array({c.payload})),
              (Json{{"success", false}, {"message", c.message}}));
  }
  EXPECT_FALSE(rig.cloud().is_logged_in());

  Json reply = rig.call("register", Json::array({Json{{"phone", " 13700000000 "},
                                                      {"name", "李四"},
                                                      {"position", "设计师"},
                                                      {"department", " \t"}}}));
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(rig.cloud().user_phone(), "13700000000");
  EXPECT_EQ(read_json_object_file(rig.paths().user_config_file)["department"], Json());
  EXPECT_EQ(rig.cloud().check_user("13700000000")["exists"], true);
}

TEST(DesktopApiSession, BindingClearsTheAlertAndAppliesTheCloudSettings) {
  ApiRig rig({.bound_device = false, .host_name = "other-pc"});
  EXPECT_EQ(rig.call("bind_device_api", Json::array({Json{{"device_name", "  "}}})),
            (Json{{"success", false}, {"message", "请输入设备名称"}}));

  rig.recorder().set_show_rebind_alert(true);
  Json reply = rig.call("bind_device_api", Json::array({Json{{"device_name", "新电脑"}}}));
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_FALSE(rig.recorder().show_rebind_alert());
  EXPECT_EQ(rig.recorder().control().settings_in_effect().interval_sec, 300);
  EXPECT_EQ(rig.recorder().control().settings_in_effect().mouse_idle_cycles, 12);
  EXPECT_EQ(rig.cloud().check_device()["bound"], true);
}

TEST(DesktopApiSession, SignOutKeepsTheDevice) {
  ApiRig rig;
  const std::string device = rig.call("check_login_status")["device_id"];
  EXPECT_EQ(rig.call("logout"), (Json{{"success", true}, {"message", "已退出登录"}}));
  EXPECT_EQ(rig.call("check_login_status"),
            (Json{{"is_logged_in", false}, {"device_id", device}, {"user", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(rig.paths().user_config_file));
  EXPECT_TRUE(std::filesystem::exists(rig.paths().device_id_file));
  EXPECT_EQ(rig.call("get_open_api_key")["message"], NOT_LOGGED_IN_MESSAGE);
}

TEST(DesktopApiSession, OpenApiKeyIsTheCloudReply) {
  ApiRig rig;
  Json first = rig.call("get_open_api_key");
  EXPECT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(rig.call("get_open_api_key", Json::array({false}))["api_key"], first["api_key"]);
  Json renewed = rig.call("get_open_api_key", Json::array({true}));
  EXPECT_EQ(renewed["success"], true);
  EXPECT_NE(renewed["api_key"], first["api_key"]);
}

TEST(DesktopApiSession, SettingsViewShowsMonitorsAndAMaskedKey) {
  struct Case {
    Json config;
    Json selected;
    bool all;
    std::vector<bool> flags;
  };
  const Case cases[] = {
      {Json(), Json::array({0, 1}), true, {true, true}},
      {Json{{"selected_monitor_indices", {1}}}, Json::array({1}), false, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    ApiRig rig({.config = c.config});
    rig.call("bind_device_api", Json::array({Json{{"device_name", "办公电脑"}}}));
    Json settings = rig.call("get_dashboard_data")["settings"];
    EXPECT_EQ(settings["readonly"], true);
    EXPECT_EQ(settings["source"], "global");
    EXPECT_EQ(settings["selected_monitor_indices"], c.selected);
    EXPECT_EQ(settings["all_monitors_selected"], c.all);
    ASSERT_EQ(settings["monitors"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(settings["monitors"][i]["selected"], c.flags[i]);
    EXPECT_EQ(settings["monitors"][1], (Json{{"index", 1},
                                             {"name", "显示器 2"},
                                             {"width", 2560},
                                             {"height", 1440},
                                             {"is_primary", false},
                                             {"device", ""},
                                             {"selected", c.flags[1]}}));
    EXPECT_EQ(settings["interval_sec"], 300);
    EXPECT_EQ(settings["interval_min_sec"], 10);
    EXPECT_EQ(settings["interval_max_sec"], 86400);
    EXPECT_EQ(settings["mouse_idle_cycles"], 12);
    EXPECT_EQ(settings["mouse_idle_min"], 1);
    EXPECT_EQ(settings["mouse_idle_max"], 500);
    EXPECT_EQ(settings["ark_model"], "doubao-seed-2-0-lite-260215");
    EXPECT_EQ(settings["ark_models"].size(), 4u);
    EXPECT_EQ(settings["analysis_prompt"], "描述屏幕");
    const std::string key = settings["ark_api_key"];
    EXPECT_EQ(key, "ak-c********6789");
    EXPECT_EQ(rig.call("get_dashboard").dump().find("ak-cloud-0123456789abcdef0123456789"),
              std::string::npos);
  }
}

TEST(DesktopApiSession, AnUnreadableDisplayLeavesBootstrapAndDashboardWorkingWithoutMonitors) {
  // Signed in, as right after a registration, on a desktop whose display cannot be read.
  ApiRig rig;
  rig.monitors.fail = true;
  for (const char* op : {"get_bootstrap", "get_dashboard"}) {
    SCOPED_TRACE(op);
    const Json answer = rig.call(op);
    const Json& settings =
        std::string(op) == "get_bootstrap" ? answer["dashboard"]["settings"] : answer["settings"];
    EXPECT_EQ(settings["monitors"], Json::array());
    EXPECT_EQ(settings["selected_monitor_indices"], Json::array());
    EXPECT_EQ(settings["monitors_error"], "RuntimeError: display server gone");
    EXPECT_TRUE(settings["interval_sec"].is_number());
  }
  EXPECT_EQ(rig.call("get_bootstrap")["initial_route"], "/dashboard");

  rig.monitors.fail = false;  // readable again: the list is back and the error gone
  const Json settings = rig.call("get_dashboard")["settings"];
  EXPECT_EQ(settings["monitors"].size(), 2u);
  EXPECT_TRUE(settings["monitors_error"].is_null());
}

TEST(DesktopApiSession, BootstrapTellsThePageWhetherTheReturnKeyCanTriggerCaptures) {
  EXPECT_EQ(ApiRig().call("get_bootstrap")["return_key_capture"], true);
  EXPECT_EQ(ApiRig({.return_key_capture = false}).call("get_bootstrap")["return_key_capture"],
            false);
}

TEST(DesktopApiSession, ClosingTheWindowHidesItUntilQuitting) {
  struct Case {
    Os os;
    std::vector<std::string> calls;
    bool status_line;
  };
  const Case cases[] = {
      {Os::Windows, {"hide_later:150"}, false},
      {Os::MacOS, {"hide"}, true},
      {Os::Other, {"hide"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os_name(c.os));
    ApiRig rig({.os = c.os});
    EXPECT_FALSE(rig.api().handle_window_closing()) << "no window yet";
    rig.api().set_window(&rig.window);
    EXPECT_FALSE(rig.api().handle_window_closing());
    EXPECT_EQ(rig.window.calls(), c.calls);
    EXPECT_EQ(rig.has_status("窗口已隐藏，可从 Dock 或菜单栏重新打开"), c.status_line);
    EXPECT_EQ(rig.call("quit_app"), (Json{{"ok", true}}));
    EXPECT_TRUE(rig.api().handle_window_closing());
    EXPECT_EQ(rig.window.calls().back(), "destroy");
  }
}

TEST(DesktopApiSession, WindowHooksIgnoreWindowFailures) {
  ApiRig rig;
  rig.api().show_window();  // no window: nothing
  rig.api().set_window(&rig.window);
  rig.api().open_logs_view();
  EXPECT_EQ(rig.window.calls(),
            (std::vector<std::string>{"show", "restore", "js:window.location.hash = '#/logs'"}));

  rig.window.fail = true;
  rig.api().show_window();
  rig.api().open_logs_view();
  rig.api().hide_to_tray();
  EXPECT_FALSE(rig.api().handle_window_closing());
  EXPECT_FALSE(rig.has_status("窗口已隐藏，可从 Dock 或菜单栏重新打开"));
  EXPECT_EQ(rig.call("quit_app"), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace kestrel::test
