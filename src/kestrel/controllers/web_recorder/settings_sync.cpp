// Cloud settings: the fetch thread with its retries and rebind alert, applying documents
// with change announcements, the read-only save answer and the device status reports.
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/controllers/web_recorder/cloud_result.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/error_text.h"

namespace kestrel {
namespace {

constexpr int kRebindAlertFailures = 20;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

void WebRecorderApp::_start_config_fetch() {
  // A sign-in: the records this phone left in the outbox may go now.
  outbox_.wake();
  if (!cloud_.is_logged_in()) {
    set_config_ready();
    return;
  }
  {
    std::lock_guard g(settings_refresh_mu_);
    if (settings_refresh_running_) return;
    settings_refresh_running_ = true;
  }
  try {
    spawn("config-fetch", [this] { config_fetch_loop(); });
  } catch (...) {
    std::lock_guard g(settings_refresh_mu_);
    settings_refresh_running_ = false;
  }
}

void WebRecorderApp::config_fetch_loop() {
  try {
    while (!stop_event_.is_set()) {
      Json doc;
      try {
        doc = settings_.load_global_settings(true);
      } catch (...) {
        doc = Json::object();
      }
      if (doc.is_object() && !doc.empty()) {
        _apply_settings_data(doc);
        config_fail_count_.store(0);
        show_rebind_alert_.store(false);
        set_config_ready();
        break;
      }
      const int failures = ++config_fail_count_;
      if (cloud_.last_settings_error() == std::optional<std::string>("need_rebind") ||
          failures >= kRebindAlertFailures) {
        show_rebind_alert_.store(true);
        _queue_status("配置获取失败，请退出应用后重新登录以完成设备绑定");
      } else {
        _queue_status("云端配置拉取失败（第 " + std::to_string(failures) + " 次），5秒后重试…");
      }
      if (stop_event_.wait_for(std::chrono::seconds(5))) break;
    }
  } catch (...) {
  }
  std::lock_guard g(settings_refresh_mu_);
  settings_refresh_running_ = false;
}

void WebRecorderApp::_apply_settings_data(const Json& data) {
  std::string announce;
  {
    std::lock_guard apply(apply_mu_);
    EffectiveSettings next = settings_in_effect();
    std::vector<std::string> labels = apply_settings_document(next, data);
    if (labels.empty()) return;
    {
      std::lock_guard g(settings_mu_);
      settings_in_effect_ = std::move(next);
    }
    std::string change = join(labels, ",");
    // The same set of changes as last announced is applied silently.
    if (change == last_cloud_settings_status_) return;
    last_cloud_settings_status_ = std::move(change);
    announce = "已同步云端统一配置：" + join(labels, "、");
  }
  _queue_status(announce);
  spawn("status-report", [this] { _do_report_device_status(); });
}

void WebRecorderApp::_sync_global_settings(bool refresh) {
  Json doc;
  try {
    doc = settings_.load_global_settings(refresh);
  } catch (...) {
    return;
  }
  if (doc.is_object() && !doc.empty()) _apply_settings_data(doc);
}

Json WebRecorderApp::config_status() const {
  Json status = Json::object();
  status["loaded"] = config_ready_.load();
  status["fail_count"] = config_fail_count_.load();
  status["show_alert"] = show_rebind_alert_.load();
  return status;
}

Json WebRecorderApp::apply_settings(const Json& /*form*/) {
  _sync_global_settings(true);
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = kReadOnlySettingsMessage;
  return answer;
}

void WebRecorderApp::_do_report_device_status() {
  if (!cloud_.is_logged_in()) return;
  try {
    Json cached = settings_.load_global_settings(false);
    if (!cached.is_object()) cached = Json::object();
    Json result = cloud_.report_device_status(deps_.version, cached);
    if (cloud_success(result)) {
      _queue_status("设备状态已上报");
    } else {
      std::string message = cloud_message(result);
      _queue_status("设备状态上报失败: " + (message.empty() ? std::string("未知错误") : message));
    }
  } catch (...) {
    _queue_status("设备状态上报异常: " + current_error_text());
  }
}

void WebRecorderApp::_device_status_report_loop() {
  wait_config_ready(std::chrono::seconds(60));
  if (stop_event_.wait_for(std::chrono::seconds(300))) return;
  while (!stop_event_.is_set()) {
    _do_report_device_status();
    if (stop_event_.wait_for(std::chrono::seconds(1800))) return;
  }
}

}  // namespace kestrel
