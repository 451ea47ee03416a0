#include "kestrel/program.h"

#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/capture/privacy_rules.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/platform/startup.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/device_identity.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/recorder_wiring.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/native/device_facts.h"
#include "kestrel/native/display_session.h"
#include "kestrel/native/linux/speech_stand_in.h"
#include "kestrel/native/linux/x11_raw_keys.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/updater/update_manager.h"

namespace kestrel {
namespace {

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
        http(make_curl_http_client({ca_bundle_from_environment(process_env())})),
        // The speech stand-in is for WebKit's processes only.
        processes(make_posix_process_runner(environment_without_speech_stand_in)),
        session(detect_display_session(process_env())),
        cloud(*http, paths, host_os(), CLOUD_API_BASE(), system_device_facts()),
        settings(cloud, paths),
        cloud_port(cloud),
        settings_port(settings),
        privacy(paths.privacy_rules_path()),
        host_screen(*processes, session, paths.data_dir, &privacy),
        ark(*http, ARK_ENDPOINT(), ArkClient::integrations_key(paths.integrations_path)),
        screen(host_screen.capture()),
        vision(ark),
        monitors(host_screen.capture()),
        registry(),
        startup(StartupEnvironment{host_os(), executable_path(), paths.base_dir, home_dir(),
                                   "linux", process_env()("XDG_CONFIG_HOME").value_or("")},
                registry),
        startup_control(startup),
        updates(*http, *processes, paths.data_dir, host_os()),
        update_control(updates, paths.data_dir),
        reports(cloud, settings, *http, clock, paths),
        report_store(reports) {
#if defined(__linux__)
    // Xwayland's key stream holds only the keys of X clients: on Wayland there is none.
    if (session.kind == DisplaySessionKind::Wayland) {
      key_unsupported_reason = "Wayland 会话不允许普通程序监听全局按键";
    } else {
      raw_keys = make_x11_raw_key_source();
    }
#endif
  }

  static std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("Kestrel_Assistant") : exe;
  }

  Clock& clock;
  AppPaths paths;
  std::unique_ptr<RawKeyEventSource> raw_keys;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<ProcessRunner> processes;
  DisplaySession session;
  std::string key_unsupported_reason;
  CloudAPI cloud;
  Settings settings;
  CloudRecorderPort cloud_port;
  SettingsRecorderPort settings_port;
  PrivacyRules privacy;
  HostScreenCapture host_screen;
  ArkClient ark;
  ScreenCapturePort screen;
  ArkVisionPort vision;
  ScreenCaptureMonitors monitors;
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

std::string Program::session_line() const {
  return parts_->host_screen.facilities_line();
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
  p.recorder = std::make_unique<WebRecorderApp>(RecorderDeps{
      p.clock, p.cloud_port, p.settings_port, p.screen, p.vision, *p.processes, paths, host_os(),
      KeyListenerPlatform{host_os(), nullptr, nullptr, p.raw_keys.get(), p.key_unsupported_reason},
      [paths](StatusSink status) {
        start_llm_request_body_cleanup(candidate_log_dirs(paths), status);
      },
      KESTREL_VERSION});
  WebRecorderApp& recorder = *p.recorder;
  p.recorder_control =
      std::make_unique<WebRecorderControl>(recorder, recorder_report_submitter(p.reports, recorder),
                                           recorder_report_recovery(p.reports, recorder));
  const std::string api_base = CLOUD_API_BASE();
  return std::make_unique<DesktopWebApi>(DesktopApiDeps{
      p.clock, host_os(), p.cloud, p.paths, *p.recorder_control, p.monitors, p.startup_control,
      p.update_control, p.report_store, *p.processes, home_dir(), download_page_url_for(api_base),
      lobster_page_url(), p.key_unsupported_reason.empty(), &p.privacy});
}

}  // namespace kestrel
