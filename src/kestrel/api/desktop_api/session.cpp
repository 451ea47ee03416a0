// Sign-in, registration, device binding, sign-out, the bootstrap and the dashboard.
#include <filesystem>
#include <set>

#include "integrations_config.h"
#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/api/desktop_api/secret_mask.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/util/error_text.h"
#include "kestrel/version.h"

namespace kestrel {

namespace {

Json result(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

bool reply_flag(const Json& reply, const char* key) {
  return reply.is_object() && json_truthy(reply.value(key, Json()));
}

}  // namespace

std::string DesktopWebApi::log_dir_text() const {
  return deps_.paths.log_dir.string();
}

Json DesktopWebApi::user_payload() {
  if (!deps_.cloud.is_logged_in()) return Json();
  Json config = deps_.cloud.load_user_config();
  Json user = Json::object();
  for (const char* key : {"phone", "name", "position", "department"}) {
    user[key] = config.is_object() ? config.value(key, Json()) : Json();
  }
  return user;
}

Json DesktopWebApi::check_login_status() {
  return Json{{"is_logged_in", deps_.cloud.is_logged_in()},
              {"device_id", deps_.cloud.device_id()},
              {"user", user_payload()}};
}

Json DesktopWebApi::login(const Json& payload) {
  const std::string phone = payload_text(payload, "phone");
  if (phone.empty()) return result(false, "请输入手机号");

  Json check = deps_.cloud.check_user(phone);
  if (!reply_flag(check, "exists")) {
    Json answer = result(false, "用户不存在，请先注册");
    answer["need_register"] = true;
    return answer;
  }
  Json user = check.value("user", Json::object());
  if (!user.is_object()) user = Json::object();

  // From here on the user is signed in, whatever the device turns out to be.
  deps_.cloud.set_user_phone(phone);
  deps_.recorder.note_signed_in(true);
  log_cache_.clear();
  deps_.cloud.save_user_config(Json{{"phone", phone},
                                    {"name", user.value("name", Json())},
                                    {"position", user.value("position", Json())},
                                    {"department", user.value("department", Json())}});
  deps_.recorder.start_config_fetch();
  // Reports this user's earlier runs on this computer left unfinished.
  deps_.recorder.recover_interrupted_reports();

  auto answer = [](const char* message, bool need_bind) {
    Json out = result(true, message);
    out["need_bind_device"] = need_bind;
    return out;
  };
  if (reply_flag(deps_.cloud.check_device(), "bound")) return answer("登录成功", false);
  if (deps_.cloud.try_recover_device_id() && reply_flag(deps_.cloud.check_device(), "bound")) {
    return answer("登录成功，已自动恢复设备绑定", false);
  }
  return answer("登录成功，请绑定设备", true);
}

Json DesktopWebApi::register_user(const Json& payload) {
  const std::string phone = payload_text(payload, "phone");
  const std::string name = payload_text(payload, "name");
  const std::string position = payload_text(payload, "position");
  const std::string department = payload_text(payload, "department");
  if (phone.empty()) return result(false, "请输入手机号");
  if (name.empty()) return result(false, "请输入姓名");
  if (position.empty()) return result(false, "请输入岗位");
  // An empty department is sent as absent (and stored as null).
  return deps_.cloud.register_user(phone, name, position, department);
}

Json DesktopWebApi::bind_device_api(const Json& payload) {
  const std::string device_name = payload_text(payload, "device_name");
  if (device_name.empty()) return result(false, "请输入设备名称");
  Json reply = deps_.cloud.bind_device(device_name);
  if (reply_flag(reply, "success")) {
    deps_.recorder.clear_rebind_alert();
    deps_.recorder.sync_global_settings(true);
  }
  return reply;
}

Json DesktopWebApi::logout() {
  deps_.cloud.set_user_phone(std::nullopt);
  deps_.recorder.note_signed_in(false);
  log_cache_.clear();
  std::error_code ignored;
  std::filesystem::remove(deps_.paths.user_config_file, ignored);
  // The device keeps its id: read it again from .device_id (the seed stays too).
  deps_.cloud.reload_device_id();
  return result(true, "已退出登录");
}

Json DesktopWebApi::get_open_api_key(bool regenerate) {
  return deps_.cloud.get_open_api_key(regenerate);
}

Json DesktopWebApi::runtime_state(bool include_tokens) {
  Json tokens = load_token_stats(include_tokens);
  Json state = Json{{"success_count", deps_.recorder.success_count()},
                    {"pending_llm_count", deps_.recorder.pending_llm_count()},
                    {"status_messages", deps_.recorder.status_messages()}};
  for (const char* key :
       {"total_tokens", "total_tokens_text", "input_tokens", "output_tokens", "token_file_count"}) {
    state[key] = tokens.value(key, Json());
  }
  // Lets the page tell a work summary that failed from one that is still being written.
  state["work_summary"] = deps_.recorder.work_summary_outcome();
  // Where the closed window goes: the tray, or the taskbar when there is none.
  state["tray_available"] = tray_available();
  state["pending_upload_count"] = deps_.recorder.pending_upload_count();
  return state;
}

Json DesktopWebApi::settings_payload() {
  // Re-apply the document the recorder already holds (no network call), so the view
  // shows what the next capture will use.
  deps_.recorder.sync_global_settings(false);
  // The display may be out of reach (no X server, a portal not yet granted): the settings
  // and everything around them still load, with no monitors and the reason why.
  std::vector<MonitorSummary> monitors;
  Json monitors_error;
  try {
    monitors = deps_.monitors.list_monitors();
  } catch (...) {
    monitors_error = current_error_text();
  }
  const auto own_selection = deps_.recorder.selected_monitor_indices();
  std::vector<long long> selection;
  if (own_selection) {
    selection = *own_selection;
  } else {
    for (const auto& monitor : monitors) selection.push_back(monitor.index);
  }
  const std::set<long long> selected(selection.begin(), selection.end());

  Json items = Json::array();
  for (const auto& monitor : monitors) {
    items.push_back(Json{{"index", monitor.index},
                         {"name", "显示器 " + std::to_string(monitor.index + 1)},
                         {"width", monitor.width},
                         {"height", monitor.height},
                         {"is_primary", monitor.is_primary},
                         {"device", monitor.device},
                         {"selected", selected.count(monitor.index) > 0}});
  }

  const RecorderControl::SettingsInEffect s = deps_.recorder.settings_in_effect();
  std::string key = s.ark_api_key;
  if (key.empty()) key = get_stored_ark_api_key(deps_.paths.integrations_path);
  Json models = Json::array();
  for (auto model : ARK_MODELS) models.push_back(std::string(model));

  return Json{{"readonly", true},
              {"source", "global"},
              {"ark_api_key", mask_secret(key)},
              {"ark_model", s.ark_model},
              {"ark_models", std::move(models)},
              {"analysis_prompt", s.analysis_prompt},
              {"interval_sec", s.interval_sec},
              {"interval_min_sec", INTERVAL_MIN_SEC},
              {"interval_max_sec", INTERVAL_MAX_SEC},
              {"mouse_idle_cycles", s.mouse_idle_cycles},
              {"mouse_idle_min", MOUSE_IDLE_MIN},
              {"mouse_idle_max", MOUSE_IDLE_MAX},
              {"selected_monitor_indices", selection},
              {"all_monitors_selected", !own_selection.has_value()},
              {"monitors", std::move(items)},
              {"monitors_error", std::move(monitors_error)}};
}

Json DesktopWebApi::dashboard(bool include_tokens) {
  Json runtime = runtime_state(include_tokens);
  const Json waiting = runtime["pending_upload_count"];
  return Json{{"title", std::string(APP_NAME) + " 控制台"},
              {"log_dir", log_dir_text()},
              {"user", user_payload()},
              {"runtime", std::move(runtime)},
              {"settings", settings_payload()},
              {"pending_upload_count", waiting}};
}

Json DesktopWebApi::get_dashboard() {
  return dashboard(true);
}

Json DesktopWebApi::get_dashboard_data(bool include_tokens) {
  return dashboard(include_tokens);
}

Json DesktopWebApi::get_runtime_state(bool include_tokens) {
  return runtime_state(include_tokens);
}

Json DesktopWebApi::get_bootstrap() {
  const bool logged_in = deps_.cloud.is_logged_in();
  return Json{{"app_name", APP_NAME},
              {"app_version", std::string(APP_VERSION)},
              {"logged_in", logged_in},
              {"device_id", deps_.cloud.device_id()},
              {"user", user_payload()},
              {"initial_route", logged_in ? "/dashboard" : "/login"},
              {"log_dir", log_dir_text()},
              {"autostart", get_autostart_status()},
              {"config_status", get_config_status()},
              {"return_key_capture", deps_.return_key_capture},
              {"dashboard", logged_in ? dashboard(false) : Json()}};
}

}  // namespace kestrel
