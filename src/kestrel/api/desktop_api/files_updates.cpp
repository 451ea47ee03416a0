// Saving a report as PDF, the program version and the self-update.
#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/api/desktop_api/update_rules.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/version.h"

namespace kestrel {

namespace {

Json result(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

}  // namespace

Json DesktopWebApi::select_pdf_save_path(const std::string& default_filename) {
  DesktopWindow* window = window_.load();
  if (window == nullptr) return result(false, "窗口未初始化");
  try {
    std::optional<std::string> path = window->save_file_dialog(default_filename);
    if (!path || path->empty()) return result(false, "用户取消");
    chosen_pdf_paths_.remember(*path);
    return Json{{"success", true}, {"path", *path}};
  } catch (const std::exception& e) {
    return result(false, std::string("选择路径失败：") + e.what());
  }
}

Json DesktopWebApi::save_pdf_to_path(const std::string& base64_pdf, const std::string& file_path) {
  try {
    // The page may only write where the user has just chosen in the save dialog; any
    // other path would let a page script replace any file the user can write.
    if (!chosen_pdf_paths_.contains(file_path)) {
      throw std::invalid_argument("只能保存到在保存对话框中选择的位置");
    }
    const std::string bytes = decode_base64_lenient(strip_data_url_prefix(base64_pdf));
    write_text_file(file_path, bytes);
    return Json{{"success", true}, {"path", file_path}};
  } catch (const std::exception& e) {
    return result(false, std::string("保存失败：") + e.what());
  }
}

Json DesktopWebApi::get_app_version() {
  return Json{{"success", true}, {"version", std::string(APP_VERSION)}};
}

Json DesktopWebApi::check_update() {
  UpdateCheckOutcome outcome = apply_update_rules(
      deps_.cloud.check_update(std::string(APP_VERSION)), deps_.os,
      [this](const std::string& v) { return deps_.updates.is_version_skipped(v); });
  if (outcome.remember) deps_.updates.set_update_info(*outcome.remember);
  return outcome.reply;
}

bool DesktopWebApi::cloud_offers(const Json& update) {
  // The installer is started after a digest check, and the digest comes with the update
  // information: information from the page is trusted only when the service offers the
  // very same installer, so a page script cannot get a file of its choosing run.
  Json reply = deps_.cloud.check_update(std::string(APP_VERSION));
  if (!reply.is_object() || !json_truthy(reply.value("success", Json())) ||
      !json_truthy(reply.value("has_update", Json()))) {
    return false;
  }
  const Json offer = reply.value("update", Json());
  if (!offer.is_object()) return false;
  for (const char* key : {"version", "download_url", "file_hash"}) {
    if (offer.value(key, Json()) != update.value(key, Json())) return false;
  }
  return true;
}

Json DesktopWebApi::download_update(const std::optional<Json>& payload) {
  std::optional<Json> info = deps_.updates.get_update_info();
  const bool from_page = !info || !json_truthy(*info);
  if (from_page) info = payload.value_or(Json::object());
  const Json url = info->is_object() ? info->value("download_url", Json()) : Json();
  if (!json_truthy(url) || (from_page && !cloud_offers(*info))) {
    return result(false, "无更新信息，请先检查更新");
  }
  return deps_.updates.start_download(*info);
}

Json DesktopWebApi::install_update() {
  Json reply = deps_.updates.verify_and_install();
  if (reply.is_object() && json_truthy(reply.value("success", Json()))) {
    std::lock_guard lock(quit_mu_);
    if (!delayed_quit_thread_.joinable() && !stop_.is_set()) {
      // Give the page time to show the answer, then quit so the installer can replace us.
      delayed_quit_thread_ = std::thread([this] {
        if (!stop_.wait_for(std::chrono::seconds(2))) quit_app();
      });
    }
  }
  return reply;
}

Json DesktopWebApi::skip_update(const std::optional<Json>& payload) {
  const std::string version = payload ? payload_text(*payload, "version") : "";
  if (!version.empty()) deps_.updates.save_skip_version(version);
  return Json{{"success", true}};
}

Json DesktopWebApi::get_update_progress() {
  Json reply = Json{{"success", true}};
  Json progress = deps_.updates.get_progress();
  if (progress.is_object()) {
    for (const auto& [key, value] : progress.items()) reply[key] = value;
  }
  return reply;
}

}  // namespace kestrel
