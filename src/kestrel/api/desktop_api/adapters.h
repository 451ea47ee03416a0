#pragma once
// The program's parts behind the desktop API's small interfaces. Each adapter only
// forwards; the program builds them next to the parts they wrap.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestrel/api/desktop_api/ports.h"

namespace kestrel {

class PlatformStartup;
class ReportGenerator;
class ScreenCapture;
class UpdateManager;
class WebRecorderApp;

class WebRecorderControl final : public RecorderControl {
 public:
  // Creates, stores and queues one report task and answers its id (the report module's
  // submission on the recorder's analysis pool).
  using ReportSubmitter = std::function<std::string(
      const std::string& start_date, const std::string& end_date, const std::string& type)>;
  // Queues the marking of reports an earlier run left unfinished.
  using ReportRecovery = std::function<void()>;

  WebRecorderControl(WebRecorderApp& app, ReportSubmitter submit_report,
                     ReportRecovery recover_reports = {});

  void start_background() override;
  void shutdown() override;
  long long success_count() const override;
  long long pending_llm_count() const override;
  long long pending_upload_count() const override;
  std::vector<std::string> status_messages() const override;
  Json work_summary_outcome() const override;
  std::optional<std::vector<long long>> selected_monitor_indices() const override;
  SettingsInEffect settings_in_effect() const override;
  void sync_global_settings(bool refresh) override;
  void start_config_fetch() override;
  void clear_rebind_alert() override;
  Json config_status() const override;
  Json apply_settings(const Json& form) override;
  void capture_now() override;
  void open_log_dir() override;
  Json privacy_state() override;
  Json set_pause(const std::string& duration) override;
  bool recording_paused() override;
  void note_signed_in(bool signed_in) override;
  void watch_recording_state(std::function<void(const Json&)> listener) override;
  void queue_status(const std::string& text) override;
  std::string submit_report_task(const std::string& start_date, const std::string& end_date,
                                 const std::string& report_type) override;
  void submit_work_summary() override;
  void recover_interrupted_reports() override;

 private:
  WebRecorderApp& app_;
  ReportSubmitter submit_report_;
  ReportRecovery recover_reports_;
  // The state machine keeps one listener; this one lets a watcher leave safely.
  struct Watch {
    std::mutex mu;
    std::function<void(const Json&)> listener;
  };
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
};

class PlatformStartupControl final : public StartupControl {
 public:
  explicit PlatformStartupControl(PlatformStartup& startup) : startup_(startup) {}
  bool is_supported() override;
  bool is_enabled() override;
  void set_enabled(bool enabled) override;

 private:
  PlatformStartup& startup_;
};

class UpdateManagerControl final : public UpdateControl {
 public:
  UpdateManagerControl(UpdateManager& manager, std::filesystem::path data_dir)
      : manager_(manager), data_dir_(std::move(data_dir)) {}
  bool is_version_skipped(const std::string& version) override;
  void save_skip_version(const std::string& version) override;
  void set_update_info(const Json& info) override;
  std::optional<Json> get_update_info() override;
  Json start_download(const Json& info) override;
  Json get_progress() override;
  Json verify_and_install() override;

 private:
  UpdateManager& manager_;
  std::filesystem::path data_dir_;
};

// The monitor list of the settings page, from the screen capture.
class ScreenCaptureMonitors final : public MonitorLister {
 public:
  explicit ScreenCaptureMonitors(ScreenCapture& capture) : capture_(capture) {}
  std::vector<MonitorSummary> list_monitors() override;
  std::optional<ScreenCastState> screen_cast_state() override;
  bool request_screen_cast() override;

 private:
  ScreenCapture& capture_;
};

// Reports through the report module (the cloud keeps them).
class GeneratorReportStore final : public ReportStore {
 public:
  explicit GeneratorReportStore(ReportGenerator& reports) : reports_(reports) {}
  std::optional<Json> get_report_by_id(const std::string& report_id) override;
  bool delete_report(const std::string& report_id) override;

 private:
  ReportGenerator& reports_;
};

// Report submission as the recorder does it: the report module creates and stores the
// task and queues its generation on the recorder's analysis pool, reporting through the
// recorder's status list with the model key in effect.
WebRecorderControl::ReportSubmitter recorder_report_submitter(ReportGenerator& reports,
                                                              WebRecorderApp& app);
// The marking of interrupted reports as a work item on the recorder's analysis pool.
WebRecorderControl::ReportRecovery recorder_report_recovery(ReportGenerator& reports,
                                                            WebRecorderApp& app);

}  // namespace kestrel
