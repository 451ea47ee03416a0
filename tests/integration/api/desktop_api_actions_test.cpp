// Start at login, settings, the recorder's actions, reports, summaries, idle statistics,
// the timeline, PDF export, updates, the outside pages and quitting.
#include <gtest/gtest.h>

#include "desktop_api_rig.h"
#include "kestrel/api/desktop_api/api_error.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/models/logs/markdown.h"
#include "kestrel/models/reports/report_task.h"

namespace kestrel::test {
namespace {

Json one(const Json& arg) {
  return Json::array({arg});
}

Json failure(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

void store_report(ApiRig& rig, const std::string& id, std::optional<std::string> content) {
  ReportTask task;
  task.id = id;
  task.status = content ? "completed" : "pending";
  task.title = "日报 2026-03-01 ~ 2026-03-01";
  task.start_date = task.end_date = "2026-03-01";
  task.created_at = "2026-03-01T18:00:00.000+08:00";
  task.content = std::move(content);
  Json data = task.to_dict();
  data.erase("id");
  data["report_id"] = id;
  ASSERT_EQ(rig.cloud().save_report(data)["success"], true);
}

TEST(DesktopApiActions, StartAtLogin) {
  {
    ApiRig rig({.os = Os::Other});
    EXPECT_EQ(rig.call("get_autostart_status"), (Json{{"supported", false}, {"enabled", false}}));
    EXPECT_EQ(rig.call("toggle_autostart", one(Json{{"enabled", true}})),
              (Json{{"ok", false}, {"message", "当前平台不支持开机自启"}}));
  }
  ApiRig rig({.os = Os::MacOS});
  EXPECT_EQ(rig.call("toggle_autostart", one(Json{{"enabled", true}})),
            (Json{{"ok", true}, {"enabled", true}}));
  EXPECT_EQ(rig.call("get_autostart_status"), (Json{{"supported", true}, {"enabled", true}}));
  EXPECT_EQ(rig.call("get_bootstrap")["autostart"]["enabled"], true);
  // A missing flag means off.
  EXPECT_EQ(rig.call("toggle_autostart", one(Json::object())),
            (Json{{"ok", true}, {"enabled", false}}));

  ApiRig windows({.os = Os::Windows});  // the registry cannot be written here
  Json refused = windows.call("toggle_autostart", one(Json{{"enabled", 1}}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused["message"].get<std::string>().empty());
}

TEST(DesktopApiActions, SettingsAreReadOnlyAndActionsReachTheRecorder) {
  ApiRig rig;
  EXPECT_EQ(rig.call("save_settings", one(Json{{"interval_sec", 10}})),
            (Json{{"ok", false}, {"message", "客户端配置为只读，请在管理后台修改云端统一配置"}}));
  EXPECT_EQ(rig.recorder().control().settings_in_effect().interval_sec, 300)
      << "the save refreshed the cloud settings, never the form";
  Json status = rig.call("get_config_status");
  EXPECT_TRUE(status.contains("loaded") && status.contains("fail_count"));

  EXPECT_EQ(rig.call("capture_now"), (Json{{"ok", true}, {"message", "截图任务已提交"}}));
  EXPECT_TRUE(rig.has_status("正在立即截图记录"));
  EXPECT_TRUE(wait_for_condition([&] { return rig.recorder().capture_count() == 1; }));

  EXPECT_EQ(rig.call("open_log_dir"), (Json{{"ok", true}, {"message", "已请求打开日志目录"}}));
  auto opened = rig.recorder().opener_calls();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].front(), "xdg-open");
}

TEST(DesktopApiActions, ReportCreationChecksInOrder) {
  ApiRig signed_out({.signed_in = false});
  ApiRig rig;
  struct Case {
    ApiRig* rig;
    Json payload;
    Json answer;
  };
  const Case cases[] = {
      {&rig, Json{{"report_type", "yearly"}}, failure("请选择开始和结束日期")},
      {&rig, Json{{"start_date", "2026-03-01"}, {"end_date", " "}},
       failure("请选择开始和结束日期")},
      {&rig,
       Json{{"start_date", "2026-03-01"}, {"end_date", "2026-03-07"}, {"report_type", "yearly"}},
       failure("报告类型无效")},
      {&signed_out, Json{{"start_date", "2026-03-01"}, {"end_date", "2026-03-07"}},
       failure("请先登录")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(c.rig->call("create_report", one(c.payload)), c.answer);
  }
  EXPECT_EQ(rig.call("get_reports")["total"], 0) << "refusals store nothing";

  // The real thing: stored at once, written on the recorder's pool by the model stub.
  rig.save_log(
      Json{{"recorded_at", "2026-03-02T09:00:00.000+08:00"}, {"analysis", "编写接口文档"}});
  rig.call("save_settings", one(Json::object()));  // the recorder takes the cloud's model key
  Json created = rig.call("create_report", one(Json{{"start_date", " 2026-03-01 "},
                                                    {"end_date", "2026-03-07"},
                                                    {"report_type", "weekly"}}));
  EXPECT_EQ(created["success"], true) << created.dump();
  EXPECT_EQ(created["message"], "报告生成任务已创建");
  const std::string id = created["report_id"];
  EXPECT_EQ(id.rfind("report_20260302092000_", 0), 0u) << id;
  EXPECT_TRUE(rig.has_status("报告任务已创建：周报 2026-03-01 ~ 2026-03-07"));
  Json detail;
  ASSERT_TRUE(wait_for_condition([&] {
    detail = rig.call("get_report_detail", one(id));
    return detail["report"]["status"] == "completed" || detail["report"]["status"] == "failed";
  }));
  EXPECT_EQ(detail["report"]["status"], "completed") << detail.dump();
  EXPECT_EQ(detail["report"]["report_type"], "weekly");
  EXPECT_EQ(detail["report"]["content_html"],
            render_report_markdown(detail["report"]["content"].get<std::string>()));
  // The header's second line, as the page shows it: four em spaces between the parts.
  EXPECT_NE(detail["report"]["content_html"].get<std::string>().find(
                "<p><strong>岗位</strong>：工程师\u2003\u2003\u2003\u2003<strong>部门</"
                "strong>：研发部</p>"),
            std::string::npos)
      << detail["report"]["content_html"];

  rig.call("quit_app");
  Json refused = rig.call("create_report",
                          one(Json{{"start_date", "2026-03-01"}, {"end_date", "2026-03-01"}}));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"].get<std::string>().rfind("创建任务失败：", 0), 0u) << refused.dump();
  EXPECT_THROW(rig.call("create_report", one(Json{{"start_date", 20260301}})), ApiCallError);
}

TEST(DesktopApiActions, ReportListDetailAndDelete) {
  ApiRig rig;
  store_report(rig, "report_a", std::string("# 日报\n\n- **完成** 接口"));
  store_report(rig, "report_b", std::nullopt);

  Json list = rig.call("get_reports");
  EXPECT_EQ(list["success"], true);
  EXPECT_EQ(list["reports"].size(), 2u);
  EXPECT_EQ(list["total"], 2);
  EXPECT_EQ(list["page"], 1);
  EXPECT_EQ(list["limit"], 50);
  EXPECT_EQ(list["pages"], 1);
  EXPECT_EQ(rig.call("get_reports", Json::array({2, "1"}))["reports"].size(), 1u);
  EXPECT_EQ(rig.call("get_reports", Json::array({"abc"})),
            failure("读取报告列表失败：页码必须是整数：abc"));

  Json detail = rig.call("get_report_detail", one("report_a"));
  EXPECT_EQ(detail["success"], true);
  EXPECT_EQ(detail["report"]["id"], "report_a");
  EXPECT_EQ(detail["report"]["status"], "completed");
  EXPECT_EQ(detail["report"]["content_html"], render_markdown("# 日报\n\n- **完成** 接口"));
  EXPECT_TRUE(detail["report"].contains("token_used"));
  EXPECT_EQ(rig.call("get_report_detail", one("report_b"))["report"]["content_html"],
            render_markdown(""));
  EXPECT_EQ(rig.call("get_report_detail", one("report_zzz")), failure("报告不存在"));

  EXPECT_EQ(rig.call("delete_report", one("report_a")),
            (Json{{"success", true}, {"message", "报告已删除"}}));
  EXPECT_EQ(rig.call("delete_report", one("report_a")), failure("报告不存在"));

  rig.call("logout");
  Json refused = rig.call("get_reports");
  EXPECT_EQ(refused, failure(NOT_LOGGED_IN_MESSAGE)) << "the cloud's own reply, without reports";
  EXPECT_EQ(rig.call("get_report_detail", one("report_b")), failure("报告不存在"));
}

TEST(DesktopApiActions, ReportsLeftUnfinishedByAnEarlierRunFailAtStart) {
  ApiRig rig;
  auto store = [&](const std::string& id, const std::string& status, const std::string& device) {
    ReportTask task;
    task.id = id;
    task.status = status;
    task.title = "日报 2026-03-01 ~ 2026-03-01";
    task.created_at = "2026-03-01T18:00:00.000+08:00";
    task.device_id = device;
    Json data = task.to_dict();
    data.erase("id");
    data["report_id"] = id;
    ASSERT_EQ(rig.cloud().save_report(data)["success"], true);
  };
  store("report_queued", "pending", kBoundDevice);
  store("report_writing", "running", kBoundDevice);
  store("report_elsewhere", "running", "device-other");
  store("report_done", "completed", kBoundDevice);

  rig.api().start_background();
  auto report = [&](const char* id) { return rig.call("get_report_detail", one(id))["report"]; };
  ASSERT_TRUE(wait_for_condition([&] {
    return report("report_queued")["status"] == "failed" &&
           report("report_writing")["status"] == "failed";
  }));
  for (const char* id : {"report_queued", "report_writing"}) {
    EXPECT_EQ(report(id)["error"], "生成中断：应用已退出");
    EXPECT_EQ(report(id)["completed_at"], "2026-03-02T09:20:00.000+08:00");
  }
  EXPECT_EQ(report("report_elsewhere")["status"], "running") << "another computer is at work";
  EXPECT_EQ(report("report_done")["status"], "completed");
  rig.call("quit_app");
}

TEST(DesktopApiActions, WorkSummary) {
  ApiRig rig;
  ASSERT_EQ(rig.cloud().save_work_summary(Json{{"work_date", "2026-03-02"},
                                               {"summary_text", "上午写接口。"},
                                               {"model", "m"},
                                               {"logs_count", 3},
                                               {"token_used", 10},
                                               {"api_http_status", 200},
                                               {"raw_response", nullptr}})["success"],
            true);
  // No date: today by the program's clock.
  Json today = rig.call("get_work_summary");
  EXPECT_EQ(today["success"], true) << today.dump();
  EXPECT_EQ(today["data"]["summary_text"], "上午写接口。");
  EXPECT_EQ(rig.call("get_work_summary", one("2026-03-02")), today);

  EXPECT_EQ(rig.call("generate_work_summary"),
            (Json{{"success", true}, {"message", "工作概览生成任务已提交"}}));
  rig.call("quit_app");  // the analysis pool is shut down
  Json refused = rig.call("generate_work_summary");
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"].get<std::string>().rfind("提交失败：", 0), 0u);

  ApiRig signed_out({.signed_in = false});
  EXPECT_EQ(signed_out.call("get_work_summary"), failure("未登录"));
  EXPECT_EQ(signed_out.call("generate_work_summary"), failure("请先登录"));
}

TEST(DesktopApiActions, IdleStatisticsForThisDeviceOrAllDevices) {
  ApiRig rig;
  ASSERT_EQ(rig.cloud().save_idle_stats("2026-03-01", 600, 2, Json::array())["success"], true);
  const Json sessions = Json::array();
  rig.cloud().set_device_id("device-other");
  ASSERT_EQ(rig.cloud().save_idle_stats("2026-03-01", 60, 1, sessions)["success"], true);
  rig.cloud().set_device_id(kBoundDevice);

  Json mine = rig.call("get_idle_stats", one(Json{{"start_date", "2026-03-01"}}));
  EXPECT_EQ(mine["success"], true) << mine.dump();
  EXPECT_EQ(mine["data"]["device_id"], kBoundDevice);
  EXPECT_EQ(mine["data"]["total_idle_seconds"], 600);

  Json all = rig.call("get_idle_stats", one(Json{{"device_id", nullptr}}));
  EXPECT_EQ(all["data"]["device_id"], Json());
  EXPECT_EQ(all["data"]["total_idle_seconds"], 660);

  Json named = rig.call("get_idle_stats", one(Json{{"device_id", "device-other"}}));
  EXPECT_EQ(named["data"]["total_idle_seconds"], 60);

  for (const Json& args : {Json::array(), one(nullptr), one("x")}) {
    Json refused = rig.call("get_idle_stats", args);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["message"].get<std::string>().rfind("查询闲置统计失败：", 0), 0u);
  }
  Json bad_type = rig.call("get_idle_stats", one(Json{{"start_date", 5}}));
  EXPECT_EQ(bad_type["message"].get<std::string>().rfind("查询闲置统计失败：", 0), 0u);
}

TEST(DesktopApiActions, Timeline) {
  ApiRig rig;
  Json reply = rig.call("get_timeline");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(rig.call("get_timeline", one(Json{{"start_date", "2026-03-01"},
                                              {"end_date", "2026-03-02"}}))["success"],
            true);
  Json bad = rig.call("get_timeline", one(Json{{"end_date", false}}));
  EXPECT_EQ(bad["message"].get<std::string>().rfind("查询时段分布失败：", 0), 0u);
  EXPECT_EQ(rig.call("get_timeline", one("2026-03-01")),
            failure("查询时段分布失败：参数 payload 应为对象，收到文本"));
}

TEST(DesktopApiActions, PdfGoesOnlyWhereTheUserChose) {
  ApiRig rig;
  EXPECT_EQ(rig.call("select_pdf_save_path"), failure("窗口未初始化"));
  rig.api().set_window(&rig.window);

  EXPECT_EQ(rig.call("select_pdf_save_path", one("周报.pdf")), failure("用户取消"));
  EXPECT_EQ(rig.window.calls().back(), "dialog:周报.pdf");
  rig.window.dialog_answer = "";
  EXPECT_EQ(rig.call("select_pdf_save_path"), failure("用户取消"));
  EXPECT_EQ(rig.window.calls().back(), "dialog:report.pdf");
  rig.window.dialog_error = "no display";
  EXPECT_EQ(rig.call("select_pdf_save_path"), failure("选择路径失败：no display"));
  rig.window.dialog_error.reset();

  const std::string chosen = (rig.dir.path() / "out" / "周报.pdf").string();
  std::filesystem::create_directories(rig.dir.path() / "out");
  rig.window.dialog_answer = chosen;
  EXPECT_EQ(rig.call("select_pdf_save_path", one("周报.pdf")),
            (Json{{"success", true}, {"path", chosen}}));

  // Broken padding writes nothing.
  Json broken = rig.call("save_pdf_to_path", Json::array({"JVBERi0", chosen}));
  EXPECT_EQ(broken["success"], false);
  EXPECT_EQ(broken["message"].get<std::string>().rfind("保存失败：", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(chosen));

  EXPECT_EQ(rig.call("save_pdf_to_path",
                     Json::array({"data:application/pdf;base64,JVBE\nRi0x\nLjQ=", chosen})),
            (Json{{"success", true}, {"path", chosen}}));
  EXPECT_EQ(read_text_file(chosen), "%PDF-1.4");

  // A path the user did not choose is refused, whatever the page names.
  const std::string other = rig.paths().user_config_file.string();
  const auto before = read_text_file(other);
  Json refused = rig.call("save_pdf_to_path", Json::array({"JVBERi0x", other}));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"].get<std::string>().rfind("保存失败：", 0), 0u);
  EXPECT_EQ(read_text_file(other), before);
  EXPECT_THROW(rig.call("save_pdf_to_path", one("JVBERi0x")), ApiCallError);
}

TEST(DesktopApiActions, UpdateCheckSkipAndForce) {
  ApiRig rig({.os = Os::Windows});
  EXPECT_EQ(rig.call("get_app_version"), (Json{{"success", true}, {"version", KESTREL_VERSION}}));
  EXPECT_EQ(rig.call("download_update"), failure("无更新信息，请先检查更新"));

  Json offered = rig.call("check_update");
  EXPECT_EQ(offered["has_update"], true) << offered.dump();
  EXPECT_EQ(offered["update"]["version"], "1.2.2");
  EXPECT_EQ(offered["update"]["platform"], "windows");

  EXPECT_EQ(rig.call("skip_update", one(Json{{"version", ""}})), (Json{{"success", true}}));
  EXPECT_EQ(rig.call("skip_update"), (Json{{"success", true}}));
  EXPECT_FALSE(std::filesystem::exists(rig.paths().data_dir / "update_state.json"));
  EXPECT_EQ(rig.call("skip_update", one(Json{{"version", "1.2.2"}})), (Json{{"success", true}}));
  EXPECT_EQ(rig.call("check_update"), (Json{{"success", true}, {"has_update", false}}));

  // A mandatory update is offered even when its version was skipped.
  ApiRig mac({.os = Os::MacOS});
  mac.call("skip_update", one(Json{{"version", "1.3.0"}}));
  Json forced = mac.call("check_update");
  EXPECT_EQ(forced["has_update"], true);
  EXPECT_EQ(forced["update"]["update_type"], "force");
  EXPECT_EQ(forced["update"]["platform"], "macos");
}

// The bar reaches 100 with the last byte; the download is over (file closed and kept)
// when `downloading` turns false, which is what the page waits for.
bool download_finished(ApiRig& rig) {
  return wait_for_condition([&] {
    const Json p = rig.call("get_update_progress");
    return p["downloading"] == false && p["progress"] == 100;
  });
}

TEST(DesktopApiActions, DownloadInstallAndTheDelayedQuit) {
  ApiRig rig({.os = Os::Windows});
  rig.api().set_window(&rig.window);
  EXPECT_EQ(rig.call("install_update"),
            (Json{{"success", false}, {"message", "安装包未下载完成"}}));

  rig.call("check_update");
  // The remembered update wins over whatever the page sends.
  Json started = rig.call("download_update", one(Json{{"download_url", "http://127.0.0.1:1/x"}}));
  EXPECT_EQ(started["success"], true) << started.dump();
  ASSERT_TRUE(download_finished(rig));
  Json progress = rig.call("get_update_progress");
  EXPECT_EQ(progress["success"], true);
  EXPECT_EQ(progress["downloading"], false);
  EXPECT_EQ(progress["total_bytes"], 23);
  EXPECT_TRUE(progress["downloaded_file"].is_string());

  Json installed = rig.call("install_update");
  EXPECT_EQ(installed["success"], true) << installed.dump();
  EXPECT_FALSE(rig.api().window_close_allowed()) << "the answer comes first";
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(wait_for_condition([&] { return rig.api().window_close_allowed(); }));
  EXPECT_TRUE(wait_for_condition([&] {
    auto calls = rig.window.calls();
    return !calls.empty() && calls.back() == "destroy";
  }));
}

TEST(DesktopApiActions, DownloadFromThePagePayloadOnlyWhenTheCloudOffersIt) {
  ApiRig rig;
  // What the page may hold from an earlier check; nothing is remembered in this run.
  const Json offer = rig.cloud().check_update(KESTREL_VERSION)["update"];
  ASSERT_TRUE(offer.contains("file_hash")) << offer.dump();

  // A page script naming an installer of its own (address or digest) gets nothing.
  Json other_address = offer;
  other_address["download_url"] = rig.server().base_url() + "/downloads/vantor-macos-1.3.0.dmg";
  Json other_digest = offer;
  other_digest["file_hash"] = std::string(64, '0');
  for (const Json& forged : {other_address, other_digest}) {
    EXPECT_EQ(rig.call("download_update", one(forged)), failure("无更新信息，请先检查更新"));
  }
  EXPECT_EQ(rig.call("get_update_progress")["downloading"], false);

  Json started = rig.call("download_update", one(offer));
  EXPECT_EQ(started["success"], true) << started.dump();
  ASSERT_TRUE(download_finished(rig));
  EXPECT_EQ(rig.call("install_update")["success"], true);
}

TEST(DesktopApiActions, OutsidePagesOpenThroughTheSystemOpener) {
  struct Case {
    Os os;
    const char* opener;
  };
  for (const Case& c :
       {Case{Os::Other, "xdg-open"}, Case{Os::MacOS, "open"}, Case{Os::Windows, "explorer"}}) {
    SCOPED_TRACE(c.opener);
    ApiRig rig({.os = c.os});
    EXPECT_EQ(rig.call("open_download_page"),
              (Json{{"success", true}, {"message", "已打开下载页面"}}));
    EXPECT_EQ(rig.call("open_lobster_page"),
              (Json{{"success", true}, {"message", "已打开龙虾页面"}}));
    EXPECT_EQ(rig.opener.spawned,
              (std::vector<std::vector<std::string>>{{c.opener, rig.server().base_url() + "/"},
                                                     {c.opener, "https://lobster.example/"}}));
  }
  ApiRig rig;
  rig.opener.fail = true;
  EXPECT_EQ(rig.call("open_download_page"),
            failure("打开浏览器失败: FileNotFoundError: no opener"));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

TEST(DesktopApiActions, PauseFromThePageHoldsCapturesAndShowsInTheState) {
  ApiRig rig;
  rig.api().set_window(&rig.window);
  Json state = rig.call("get_privacy_state");
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["pause"],
            (Json{{"paused", false}, {"length", nullptr}, {"until", nullptr}, {"until_text", ""}}));
  // Signed in, but the recorder has not had the cloud settings yet.
  EXPECT_EQ(state["recording"]["state"], "problem");
  EXPECT_EQ(state["recording"]["problem"], "waiting_settings");

  Json paused = rig.call("set_pause", one(Json{{"duration", "15m"}}));
  EXPECT_EQ(paused["ok"], true);
  EXPECT_EQ(paused["message"], "已暂停记录，至 09:35 自动恢复");
  EXPECT_EQ(paused["pause"]["until"], "2026-03-02T09:35:00.000+08:00");
  EXPECT_EQ(paused["recording"]["state"], "paused");
  EXPECT_EQ(rig.call("get_privacy_state")["pause"]["length"], "15m");
  EXPECT_EQ(rig.window.titles().back(), "NorvaneAI日报助手 - 已暂停");

  EXPECT_EQ(rig.call("capture_now"),
            (Json{{"ok", false}, {"paused", true}, {"message", "记录已暂停，本次未截图"}}));
  EXPECT_TRUE(rig.has_status("记录已暂停，本次未截图"));
  EXPECT_EQ(rig.recorder().capture_count(), 0);

  for (const Json& bad :
       {Json{{"duration", "2h"}}, Json{{"duration", 15}}, Json::object(), Json("15m")}) {
    SCOPED_TRACE(bad.dump());
    Json refused = rig.call("set_pause", one(bad));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_FALSE(refused["message"].get<std::string>().empty());
    EXPECT_EQ(rig.call("get_privacy_state")["pause"]["paused"], true)
        << "a bad call changes nothing";
  }

  Json resumed = rig.call("set_pause", one(Json{{"duration", "off"}}));
  EXPECT_EQ(resumed["message"], "已恢复记录");
  EXPECT_EQ(resumed["pause"]["paused"], false);
  EXPECT_TRUE(rig.has_status("已恢复记录"));
  EXPECT_EQ(rig.window.titles().back(), "NorvaneAI日报助手 - 未在记录");
  EXPECT_EQ(rig.call("capture_now")["ok"], true);
  EXPECT_TRUE(wait_for_condition([&] { return rig.recorder().capture_count() == 1; }));
  rig.api().set_window(nullptr);
}

}  // namespace
}  // namespace kestrel::test
