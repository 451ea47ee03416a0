#include "kestrel/api/desktop_api/operation_table.h"

namespace kestrel {

const std::vector<DesktopApiMethod>& desktop_api_methods() {
  static const std::vector<DesktopApiMethod> table = {
      {"get_bootstrap", {}},
      {"check_login_status", {}},
      {"login", {"payload"}},
      {"register", {"payload"}},
      {"bind_device_api", {"payload"}},
      {"logout", {}},
      {"get_dashboard", {}},
      {"get_dashboard_data", {"include_tokens"}},
      {"get_runtime_state", {"include_tokens"}},
      {"get_open_api_key", {"regenerate"}},
      {"get_log_calendar", {"month"}},
      {"get_log_day", {"day_key"}},
      {"get_log_entry", {"entry_id"}},
      {"save_settings", {"payload"}},
      {"get_autostart_status", {}},
      {"get_config_status", {}},
      {"toggle_autostart", {"payload"}},
      {"capture_now", {}},
      {"open_log_dir", {}},
      {"get_app_version", {}},
      {"check_update", {}},
      {"download_update", {"payload"}},
      {"install_update", {}},
      {"skip_update", {"payload"}},
      {"get_update_progress", {}},
      {"open_download_page", {}},
      {"quit_app", {}},
      {"create_report", {"payload"}},
      {"get_reports", {}},
      {"get_report_detail", {"report_id"}},
      {"delete_report", {"report_id"}},
      {"get_work_summary", {"work_date"}},
      {"generate_work_summary", {}},
      {"get_privacy_state", {}},
      {"set_pause", {"payload"}},
      {"get_privacy_rules", {}},
      {"save_privacy_rules", {"payload"}},
  };
  return table;
}

const std::vector<DesktopApiMethod>& further_desktop_api_methods() {
  static const std::vector<DesktopApiMethod> further = {
      {"get_idle_stats", {"payload"}},
      {"get_timeline", {"payload"}},
      {"select_pdf_save_path", {"default_filename"}},
      {"save_pdf_to_path", {"base64_pdf", "file_path"}},
      {"open_lobster_page", {}},
      {"show_window", {}},
      {"open_logs_view", {}},
      {"get_screen_recording_state", {}},
      {"request_screen_recording", {}},
  };
  return further;
}

const DesktopApiMethod* find_desktop_api_method(std::string_view name) {
  for (const auto* list : {&desktop_api_methods(), &further_desktop_api_methods()}) {
    for (const auto& method : *list) {
      if (method.name == name) return &method;
    }
  }
  return nullptr;
}

std::string describe_desktop_api_methods() {
  std::string text;
  for (const auto& method : desktop_api_methods()) {
    if (!text.empty()) text += ", ";
    text += method.name;
  }
  return text;
}

}  // namespace kestrel
