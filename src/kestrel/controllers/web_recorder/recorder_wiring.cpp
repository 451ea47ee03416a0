#include "kestrel/controllers/web_recorder/recorder_wiring.h"

#include "kestrel/backend/capture/activity_record.h"

namespace kestrel {

bool CloudRecorderPort::is_logged_in() const {
  return cloud_.is_logged_in();
}

std::optional<std::string> CloudRecorderPort::last_settings_error() const {
  return cloud_.last_settings_error();
}

Json CloudRecorderPort::get_user_logs(const std::string& start_date, const std::string& end_date,
                                      int limit, int page) {
  return cloud_.get_user_logs(start_date, end_date, limit, page);
}

Json CloudRecorderPort::save_idle_stats(const std::string& work_date, long long total_idle_seconds,
                                        long long idle_session_count, const Json& sessions) {
  return cloud_.save_idle_stats(work_date, total_idle_seconds, idle_session_count, sessions);
}

Json CloudRecorderPort::get_work_summary(const std::string& work_date) {
  return cloud_.get_work_summary(work_date);
}

Json CloudRecorderPort::save_work_summary(const Json& data) {
  return cloud_.save_work_summary(data);
}

Json CloudRecorderPort::report_device_status(const std::string& current_version,
                                             const Json& local_config) {
  return cloud_.report_device_status(current_version, local_config);
}

std::optional<std::string> CloudRecorderPort::user_phone() const {
  return cloud_.user_phone();
}

DeliveryResult CloudRecorderPort::save_activity_record(const std::string& phone,
                                                       const Json& record) {
  return upload_activity_record(cloud_, phone, record);
}

Json CloudRecorderPort::get_device_logs(const std::string& day, int limit, int page) {
  // get_logs filters by this device when no other is named.
  return cloud_.get_logs(
      Json{{"start_date", day}, {"end_date", day}, {"limit", limit}, {"page", page}});
}

Json SettingsRecorderPort::load_global_settings(bool refresh) {
  return settings_.load_global_settings(refresh);
}
std::optional<Json> SettingsRecorderPort::fetch_global_settings() {
  return settings_.fetch_global_settings();
}
std::optional<Json> SettingsRecorderPort::saved_settings() {
  return settings_.saved_settings();
}
std::optional<Json> SettingsRecorderPort::use_saved_settings() {
  return settings_.use_saved_settings();
}
long long SettingsRecorderPort::load_interval_sec() {
  return settings_.load_interval_sec();
}
long long SettingsRecorderPort::load_mouse_idle_cycles() {
  return settings_.load_mouse_idle_cycles();
}
std::optional<std::vector<long long>> SettingsRecorderPort::load_selected_monitor_indices() {
  return settings_.load_selected_monitor_indices();
}
std::string SettingsRecorderPort::load_prompt() {
  return settings_.load_prompt();
}
std::string SettingsRecorderPort::load_ark_model() {
  return settings_.load_ark_model();
}
std::string SettingsRecorderPort::load_ark_api_key() {
  return settings_.load_ark_api_key();
}

std::pair<int, int> ScreenCapturePort::get_cursor_pos() {
  return capture_.get_cursor_pos();
}

std::optional<std::pair<int, int>> ScreenCapturePort::cursor_position() {
  return capture_.cursor_position();
}

std::vector<CapturedMonitorImage> ScreenCapturePort::capture_selected_monitor_images(
    const std::optional<std::vector<long long>>& selected_indices) {
  return capture_.capture_selected_monitor_images(selected_indices);
}

std::optional<std::chrono::milliseconds> ScreenCapturePort::time_since_input() {
  return capture_.time_since_input();
}

ModelCallResult ArkVisionPort::call_ark_analyze(const std::vector<std::string>& data_urls,
                                                const std::string& prompt, const std::string& model,
                                                const std::vector<std::string>& labels,
                                                const std::string& api_key) {
  return client_.call_ark_analyze(data_urls, prompt, model, labels, api_key);
}

ModelCallResult ArkVisionPort::call_ark_analyze_text(const std::string& prompt,
                                                     const std::string& model,
                                                     const std::string& api_key) {
  return client_.call_ark_analyze_text(prompt, model, api_key);
}

}  // namespace kestrel
