#include "kestrel/program.h"

#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/capture/activity_record.h"
#include "kestrel/backend/platform/startup.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/device_identity.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/native/device_facts.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/program_capture.h"
#include "kestrel/updater/update_manager.h"

namespace kestrel {
namespace {

// The recorder's cloud calls on the program's client.
class ClientRecorderCloud final : public RecorderCloud {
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
  bool write_activity_json(const ActivityUpload& r) override {
    return kestrel::write_activity_json(cloud_, r.recorded_at, r.http_status, r.analysis,
                                        r.raw_response, r.error, r.capture_context, r.prompt,
                                        r.model);
  }

 private:
  CloudAPI& cloud_;
};

class SettingsSource final : public RecorderSettings {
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

// Screen capture and the model client as the recorder sees them.
class RecorderScreen final : public ScreenSource {
 public:
  explicit RecorderScreen(wiring::HostCapture& host) : host_(host) {}
  std::pair<int, int> get_cursor_pos() override { return host_.cursor_pos(); }
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected) override {
    std::vector<wiring::Shot> shots;
    try {
      shots = host_.capture(selected);
    } catch (const wiring::BadSelection& e) {
      throw SelectionError(e.what());
    }
    std::vector<CapturedMonitorImage> out;
    out.reserve(shots.size());
    for (auto& s : shots) {
      out.emplace_back(std::move(s.png), s.monitor_index, s.width, s.height, s.is_primary,
                       std::move(s.device));
    }
    return out;
  }

 private:
  wiring::HostCapture& host_;
};

ModelCallResult result_of(wiring::ModelReply r) {
  return {r.http_status, std::move(r.response), std::move(r.error), std::move(r.request_body)};
}

class RecorderVision final : public VisionClient {
 public:
  explicit RecorderVision(wiring::HostVision& host) : host_(host) {}
  ModelCallResult call_ark_analyze(const std::vector<std::string>& data_urls,
                                   const std::string& prompt, const std::string& model,
                                   const std::vector<std::string>& labels,
                                   const std::string& api_key) override {
    return result_of(host_.analyze(data_urls, prompt, model, labels, api_key));
  }
  ModelCallResult call_ark_analyze_text(const std::string& prompt, const std::string& model,
                                        const std::string& api_key) override {
    return result_of(host_.analyze_text(prompt, model, api_key));
  }

 private:
  wiring::HostVision& host_;
};

AppPaths program_paths() {
  AppPaths paths = compute_app_paths(this_process_path_inputs());
  create_data_dir(paths);
  init_cloud_paths(paths);
  return paths;
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace

struct Program::Parts {
  explicit Parts(Clock& clock)
      : clock(clock),
        paths(program_paths()),
        http(make_curl_http_client()),
        processes(make_posix_process_runner()),
        cloud(*http, paths, host_os(), CLOUD_API_BASE(), system_device_facts()),
        settings(cloud, paths),
        cloud_port(cloud),
        settings_port(settings),
        host_capture(*processes),
        host_vision(*http, paths),
        screen(host_capture),
        vision(host_vision),
        registry(),
        startup(
            StartupEnvironment{host_os(), executable_path(), paths.base_dir, home_dir(), "linux"},
            registry),
        startup_control(startup),
        updates(*http, *processes, paths.data_dir, host_os()),
        update_control(updates, paths.data_dir),
        reports(cloud, settings, *http, clock, paths),
        report_store(reports) {}

  static std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("Kestrel_Assistant") : exe;
  }

  Clock& clock;
  AppPaths paths;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<ProcessRunner> processes;
  CloudAPI cloud;
  Settings settings;
  ClientRecorderCloud cloud_port;
  SettingsSource settings_port;
  wiring::HostCapture host_capture;
  wiring::HostVision host_vision;
  RecorderScreen screen;
  RecorderVision vision;
  UnavailableRegistry registry;
  PlatformStartup startup;
  PlatformStartupControl startup_control;
  UpdateManager updates;
  UpdateManagerControl update_control;
  ReportGenerator reports;
  GeneratorReportStore report_store;
  std::unique_ptr<WebRecorderApp> recorder;
  std::unique_ptr<WebRecorderControl> recorder_control;
};

Program::Program(Clock& clock) : parts_(std::make_unique<Parts>(clock)) {}

Program::~Program() {
  if (parts_->recorder) parts_->recorder->shutdown();
}

const AppPaths& Program::paths() const {
  return parts_->paths;
}

void Program::ensure_log_dir() {
  kestrel::ensure_log_dir(parts_->paths);
}

void Program::refresh_autostart() {
  auto& startup = parts_->startup;
  if (startup.platform_startup_is_supported() && startup.platform_startup_is_enabled()) {
    startup.set_platform_startup(true);
  }
}

std::unique_ptr<DesktopBackend> Program::create_backend() {
  Parts& p = *parts_;
  const AppPaths paths = p.paths;
  p.recorder = std::make_unique<WebRecorderApp>(
      RecorderDeps{p.clock, p.cloud_port, p.settings_port, p.screen, p.vision, *p.processes, paths,
                   host_os(), KeyListenerPlatform{host_os(), nullptr, nullptr},
                   [paths](StatusSink status) {
                     start_llm_request_body_cleanup(candidate_log_dirs(paths), status);
                   },
                   KESTREL_VERSION});
  WebRecorderApp& recorder = *p.recorder;
  p.recorder_control = std::make_unique<WebRecorderControl>(
      recorder, recorder_report_submitter(p.reports, recorder));
  const std::string api_base = CLOUD_API_BASE();
  return std::make_unique<DesktopWebApi>(
      DesktopApiDeps{p.clock, host_os(), p.cloud, p.paths, *p.recorder_control, p.host_capture,
                     p.startup_control, p.update_control, p.report_store, *p.processes, home_dir(),
                     download_page_url_for(api_base), lobster_page_url()});
}

}  // namespace kestrel
