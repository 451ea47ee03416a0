#include "kestrel/api/desktop_api/adapters.h"

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/platform/startup.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/updater/update_manager.h"

namespace kestrel {

bool PlatformStartupControl::is_supported() {
  return startup_.platform_startup_is_supported();
}
bool PlatformStartupControl::is_enabled() {
  return startup_.platform_startup_is_enabled();
}
void PlatformStartupControl::set_enabled(bool enabled) {
  startup_.set_platform_startup(enabled);
}

bool UpdateManagerControl::is_version_skipped(const std::string& version) {
  return kestrel::is_version_skipped(data_dir_, version);
}
void UpdateManagerControl::save_skip_version(const std::string& version) {
  kestrel::save_skip_version(data_dir_, version);
}
void UpdateManagerControl::set_update_info(const Json& info) {
  manager_.set_update_info(info);
}
std::optional<Json> UpdateManagerControl::get_update_info() {
  return manager_.get_update_info();
}
Json UpdateManagerControl::start_download(const Json& info) {
  return manager_.start_download(info);
}
Json UpdateManagerControl::get_progress() {
  return manager_.get_progress();
}
Json UpdateManagerControl::verify_and_install() {
  return manager_.verify_and_install();
}

std::optional<Json> GeneratorReportStore::get_report_by_id(const std::string& report_id) {
  std::optional<ReportTask> task = reports_.get_report_by_id(report_id);
  if (!task) return std::nullopt;
  return task->to_dict();
}

bool GeneratorReportStore::delete_report(const std::string& report_id) {
  return reports_.delete_report(report_id);
}

std::vector<MonitorSummary> ScreenCaptureMonitors::list_monitors() {
  std::vector<MonitorSummary> out;
  for (const auto& m : capture_.enumerate_windows_monitors()) {
    out.push_back({m.index, m.width, m.height, m.is_primary, m.device});
  }
  return out;
}

bool ScreenCaptureMonitors::request_screen_cast() {
  return capture_.request_screen_cast();
}

std::optional<ScreenCastState> ScreenCaptureMonitors::screen_cast_state() {
  try {
    return capture_.screen_cast_state();
  } catch (const std::exception& e) {
    return ScreenCastState{ScreenCastGrant::Needed, e.what()};
  }
}

}  // namespace kestrel
