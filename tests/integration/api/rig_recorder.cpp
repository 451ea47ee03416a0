#include "rig_recorder.h"

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/reports/report_generator.h"
#include "support/recorder_fakes.h"

namespace kestrel::test {

namespace {

// The recorder's cloud calls on the real client.
class ClientRecorderCloud : public RecorderCloud {
 public:
  explicit ClientRecorderCloud(CloudAPI& cloud) : cloud_(cloud) {}
  bool is_logged_in() const override { return cloud_.is_logged_in(); }
  std::optional<std::string> last_settings_error() const override {
    return cloud_.last_settings_error();
  }
  Json get_user_logs(const std::string& start, const std::string& end, int limit,
                     int page) override {
    return cloud_.get_user_logs(start, end, limit, page);
  }
  Json save_idle_stats(const std::string& work_date, long long seconds, long long count,
                       const Json& sessions) override {
    return cloud_.save_idle_stats(work_date, seconds, count, sessions);
  }
  Json get_work_summary(const std::string& work_date) override {
    return cloud_.get_work_summary(work_date);
  }
  Json save_work_summary(const Json& data) override { return cloud_.save_work_summary(data); }
  Json report_device_status(const std::string& version, const Json& config) override {
    return cloud_.report_device_status(version, config);
  }
  bool write_activity_json(const ActivityUpload& record) override {
    Json log = {{"recorded_at", record.recorded_at},
                {"analysis", record.analysis ? Json(*record.analysis) : Json()},
                {"api_http_status", record.http_status}};
    Json reply = cloud_.save_log(log);
    return reply.value("success", false) == true;
  }

 private:
  CloudAPI& cloud_;
};

class SettingsSource : public RecorderSettings {
 public:
  explicit SettingsSource(Settings& settings) : settings_(settings) {}
  Json load_global_settings(bool refresh) override {
    return settings_.load_global_settings(refresh);
  }
  long long load_interval_sec() override { return settings_.load_interval_sec(); }
  long long load_mouse_idle_cycles() override { return settings_.load_mouse_idle_cycles(); }
  std::optional<std::vector<long long>> load_selected_monitor_indices() override {
    return settings_.load_selected_monitor_indices();
  }
  std::string load_prompt() override { return settings_.load_prompt(); }
  std::string load_ark_model() override { return settings_.load_ark_model(); }
  std::string load_ark_api_key() override { return settings_.load_ark_api_key(); }

 private:
  Settings& settings_;
};

class RealRecorder : public RecorderBundle {
 public:
  RealRecorder(Clock& clock, CloudAPI& cloud, Settings& settings, ReportGenerator& reports,
               const AppPaths& paths, Os os)
      : cloud_port_(cloud),
        settings_port_(settings),
        app_(RecorderDeps{clock,
                          cloud_port_,
                          settings_port_,
                          screen_,
                          vision_,
                          runner_,
                          paths,
                          os,
                          {Os::Other, nullptr, nullptr},
                          {},
                          KESTREL_VERSION}),
        control_(app_, recorder_report_submitter(reports, app_)) {}
  ~RealRecorder() override { app_.shutdown(); }

  RecorderControl& control() override { return control_; }
  int capture_count() override { return screen_.capture_count(); }
  std::vector<std::vector<std::string>> opener_calls() override {
    std::lock_guard lock(runner_.mu);
    return runner_.spawned;
  }
  bool show_rebind_alert() override { return app_.show_rebind_alert(); }
  void set_show_rebind_alert(bool on) override { app_.set_show_rebind_alert(on); }
  size_t summary_model_calls() override {
    std::lock_guard lock(vision_.mu);
    return vision_.text_calls.size();
  }

 private:
  ClientRecorderCloud cloud_port_;
  SettingsSource settings_port_;
  FakeScreen screen_;
  FakeVision vision_;
  FakeProcessRunner runner_;
  WebRecorderApp app_;
  WebRecorderControl control_;
};

}  // namespace

std::unique_ptr<RecorderBundle> make_rig_recorder(Clock& clock, CloudAPI& cloud, Settings& settings,
                                                  ReportGenerator& reports, const AppPaths& paths,
                                                  Os os) {
  return std::make_unique<RealRecorder>(clock, cloud, settings, reports, paths, os);
}

}  // namespace kestrel::test
