// Cloud settings: the fetch thread with its retries and rebind alert, applying documents
// with change announcements, the read-only save answer and the device status reports.
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/controllers/web_recorder/cloud_result.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/error_text.h"

namespace kestrel {
namespace {

constexpr int kManyFailures = 20;
constexpr const char* kRebindLine = "配置获取失败，请退出应用后重新登录以完成设备绑定";
constexpr const char* kAwaitingBindLine = "等待绑定设备";
constexpr const char* kManyFailuresLine = "云端配置多次获取失败，请检查网络连接";
constexpr const char* kSavedSettingsLine = "云端暂不可达，使用上次的云端配置继续记录";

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
  bool saved_tried = false;
  bool bind_wait_posted = false;
  try {
    while (!stop_event_.is_set()) {
      std::optional<Json> doc;
      try {
        doc = settings_.fetch_global_settings();
      } catch (...) {
        doc.reset();
      }
      if (doc && doc->is_object() && !doc->empty()) {
        _apply_settings_data(*doc);
        config_fail_count_.store(0);
        show_rebind_alert_.store(false);
        set_config_ready();
        break;
      }
      const int failures = ++config_fail_count_;
      const bool need_rebind =
          cloud_.last_settings_error() == std::optional<std::string>("need_rebind");
      if (need_rebind) {
        // Only a device that had its settings before has lost its binding; during the
        // first sign-in the user is still on the bind step and needs no advice.
        if (settings_.saved_settings()) {
          show_rebind_alert_.store(true);
          _queue_status(kRebindLine);
        } else if (!bind_wait_posted) {
          bind_wait_posted = true;
          _queue_status(kAwaitingBindLine);
        }
      } else if (failures >= kManyFailures) {
        _queue_status(kManyFailuresLine);
      } else {
        _queue_status("云端配置拉取失败（第 " + std::to_string(failures) + " 次），5秒后重试…");
      }
      if (!doc && !need_rebind && !saved_tried) {
        // The cloud cannot be reached: record with the settings it gave last time rather
        // than not at all, and take its answer when it comes.
        saved_tried = true;
        if (auto saved = settings_.use_saved_settings()) {
          _apply_settings_data(*saved);
          _queue_status(kSavedSettingsLine);
          set_config_ready();
        }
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
