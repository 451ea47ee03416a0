// Start at login, the read-only settings, the recorder's direct actions, reports, the
// daily work summary, idle statistics and the timeline.
#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/api/desktop_api/log_views.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/logs/markdown.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"

namespace kestrel {

namespace {

Json result(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

long long whole_number(const Json& value, const char* what) {
  auto number = to_int(value);
  if (!number) {
    throw std::invalid_argument(
        std::string(what) + "必须是整数：" +
        (value.is_string() ? value.get<std::string>() : dump_compact(value)));
  }
  return *number;
}

void require_object(const Json& payload) {
  if (!payload.is_object()) {
    throw std::invalid_argument("参数 payload 应为对象，收到" + json_type_name(payload));
  }
}

}  // namespace

Json DesktopWebApi::get_autostart_status() {
  return Json{{"supported", deps_.startup.is_supported()}, {"enabled", deps_.startup.is_enabled()}};
}

Json DesktopWebApi::toggle_autostart(const Json& payload) {
  const bool enabled = payload.is_object() && json_truthy(payload.value("enabled", Json(false)));
  if (!deps_.startup.is_supported()) {
    return Json{{"ok", false}, {"message", "当前平台不支持开机自启"}};
  }
  try {
    deps_.startup.set_enabled(enabled);
    return Json{{"ok", true}, {"enabled", deps_.startup.is_enabled()}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"message", e.what()}};
  }
}

Json DesktopWebApi::get_config_status() {
  return deps_.recorder.config_status();
}

Json DesktopWebApi::save_settings(const Json& payload) {
  return deps_.recorder.apply_settings(payload);
}

Json DesktopWebApi::capture_now() {
  const bool paused = deps_.recorder.recording_paused();
  deps_.recorder.capture_now();
  if (paused) return Json{{"ok", false}, {"paused", true}, {"message", "记录已暂停，本次未截图"}};
  return Json{{"ok", true}, {"message", "截图任务已提交"}};
}

Json DesktopWebApi::open_log_dir() {
  deps_.recorder.open_log_dir();
  return Json{{"ok", true}, {"message", "已请求打开日志目录"}};
}

Json DesktopWebApi::create_report(const Json& payload) {
  const std::string start_date = payload_text(payload, "start_date");
  const std::string end_date = payload_text(payload, "end_date");
  const std::string report_type = payload.is_object() && payload.contains("report_type")
                                      ? payload_text(payload, "report_type")
                                      : "daily";
  if (start_date.empty() || end_date.empty()) return result(false, "请选择开始和结束日期");
  if (report_type != "daily" && report_type != "weekly" && report_type != "monthly") {
    return result(false, "报告类型无效");
  }
  if (!deps_.cloud.is_logged_in()) return result(false, "请先登录");
  try {
    std::string id = deps_.recorder.submit_report_task(start_date, end_date, report_type);
    return Json{{"success", true}, {"report_id", id}, {"message", "报告生成任务已创建"}};
  } catch (const std::exception& e) {
    return result(false, std::string("创建任务失败：") + e.what());
  }
}

Json DesktopWebApi::get_reports(const Json& page, const Json& limit) {
  try {
    Json reply =
        deps_.cloud.get_reports(whole_number(page, "页码"), whole_number(limit, "每页条数"));
    if (!reply.is_object() || !json_truthy(reply.value("success", Json()))) return reply;
    Json reports = reply.value("data", Json::array());
    if (reports.is_null()) reports = Json::array();
    return Json{{"success", true},
                {"reports", std::move(reports)},
                {"total", reply.value("total", Json(0))},
                {"page", reply.value("page", Json(1))},
                {"limit", reply.value("limit", Json(50))},
                {"pages", reply.value("pages", Json(1))}};
  } catch (const std::exception& e) {
    return result(false, std::string("读取报告列表失败：") + e.what());
  }
}

Json DesktopWebApi::get_report_detail(const std::string& report_id) {
  try {
    std::optional<Json> report = deps_.reports.get_report_by_id(report_id);
    if (!report || !report->is_object()) return result(false, "报告不存在");
    Json content = report->value("content", Json());
    (*report)["content_html"] =
        render_report_markdown(content.is_string() ? content.get<std::string>() : "");
    return Json{{"success", true}, {"report", std::move(*report)}};
  } catch (const std::exception& e) {
    return result(false, std::string("读取报告详情失败：") + e.what());
  }
}

Json DesktopWebApi::delete_report(const std::string& report_id) {
  try {
    if (deps_.reports.delete_report(report_id)) return result(true, "报告已删除");
    return result(false, "报告不存在");
  } catch (const std::exception& e) {
    return result(false, std::string("删除报告失败：") + e.what());
  }
}

Json DesktopWebApi::get_work_summary(const std::string& work_date) {
  if (!deps_.cloud.is_logged_in()) return result(false, "未登录");
  try {
    const std::string date =
        work_date.empty() ? day_text(local_today(deps_.clock.now())) : work_date;
    return deps_.cloud.get_work_summary(date);
  } catch (const std::exception& e) {
    return result(false, std::string("查询工作概览失败：") + e.what());
  }
}

Json DesktopWebApi::generate_work_summary() {
  if (!deps_.cloud.is_logged_in()) return result(false, "请先登录");
  try {
    deps_.recorder.submit_work_summary();
    return result(true, "工作概览生成任务已提交");
  } catch (const std::exception& e) {
    return result(false, std::string("提交失败：") + e.what());
  }
}

Json DesktopWebApi::get_idle_stats(const Json& payload) {
  try {
    if (payload.is_null()) throw std::invalid_argument("缺少查询条件");
    require_object(payload);
    std::optional<std::string> device_id = deps_.cloud.device_id();
    if (auto it = payload.find("device_id"); it != payload.end()) {
      // Present and null: every device of the user.
      device_id = it->is_null() ? std::nullopt : std::optional(payload_text(payload, "device_id"));
    }
    return deps_.cloud.get_idle_stats(payload_text(payload, "start_date"),
                                      payload_text(payload, "end_date"), device_id);
  } catch (const std::exception& e) {
    return result(false, std::string("查询闲置统计失败：") + e.what());
  }
}

Json DesktopWebApi::get_timeline(const Json& payload) {
  try {
    // No payload: both dates go out as empty text.
    const Json fields = payload.is_null() ? Json::object() : payload;
    require_object(fields);
    return deps_.cloud.get_timeline(payload_text(fields, "start_date"),
                                    payload_text(fields, "end_date"));
  } catch (const std::exception& e) {
    return result(false, std::string("查询时段分布失败：") + e.what());
  }
}

}  // namespace kestrel
