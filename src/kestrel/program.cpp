#include "kestrel/program.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/capture/privacy_rules.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/platform/startup.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/device_identity.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/recorder_wiring.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/updater/update_manager.h"

namespace kestrel {
namespace {

AppPaths program_paths(const PathInputs& in) {
  AppPaths paths = compute_app_paths(in);
  create_data_dir(paths);
  init_cloud_paths(paths);
  return paths;
}

std::unique_ptr<RegistryApi> registry_or_none(std::unique_ptr<RegistryApi> registry) {
  return registry ? std::move(registry) : std::make_unique<UnavailableRegistry>();
}

}  // namespace

struct Program::Parts {
  Parts(Clock& clock, ProgramFacilities f)
      : clock(clock),
        path_inputs(f.path_inputs),
        paths(program_paths(path_inputs)),
        raw_keys(std::move(f.raw_keys)),
        user32_keyboard(std::move(f.user32_keyboard)),
        key_unsupported_reason(std::move(f.key_unsupported_reason)),
        http(std::move(f.http)),
        processes(std::move(f.processes)),
        cloud(*http, paths, host_os(), CLOUD_API_BASE(), std::move(f.device_facts)),
        settings(cloud, paths),
        cloud_port(cloud),
        settings_port(settings),
        privacy(paths.privacy_rules_path()),
        host_screen(f.make_screen_capture(*processes, paths, &privacy)),
        ark(*http, ARK_ENDPOINT(), ArkClient::integrations_key(paths.integrations_path)),
        screen(host_screen->capture()),
        vision(ark),
        monitors(host_screen->capture()),
        registry(registry_or_none(std::move(f.registry))),
        startup(startup_environment(path_inputs, paths), *registry),
        startup_control(startup),
        updates(*http, *processes, paths.data_dir, host_os()),
        update_control(updates, paths.data_dir),
        reports(cloud, settings, *http, clock, paths),
        report_store(reports) {}

  Clock& clock;
  PathInputs path_inputs;
  AppPaths paths;
  std::unique_ptr<RawKeyEventSource> raw_keys;
  std::unique_ptr<windows::User32KeyboardApi> user32_keyboard;
  std::string key_unsupported_reason;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<ProcessRunner> processes;
  CloudAPI cloud;
  Settings settings;
  CloudRecorderPort cloud_port;
  SettingsRecorderPort settings_port;
  PrivacyRules privacy;
  std::unique_ptr<HostScreenCapture> host_screen;
  ArkClient ark;
  ScreenCapturePort screen;
  ArkVisionPort vision;
  ScreenCaptureMonitors monitors;
  std::unique_ptr<RegistryApi> registry;
  PlatformStartup startup;
  PlatformStartupControl startup_control;
  UpdateManager updates;
  UpdateManagerControl update_control;
  ReportGenerator reports;
  GeneratorReportStore report_store;
  std::unique_ptr<WebRecorderApp> recorder;
  std::unique_ptr<WebRecorderControl> recorder_control;
};

Program::Program(Clock& clock, ProgramFacilities facilities)
    : parts_(std::make_unique<Parts>(clock, std::move(facilities))) {}

Program::~Program() {
  if (parts_->recorder) parts_->recorder->shutdown();
}

const AppPaths& Program::paths() const {
  return parts_->paths;
}

std::string Program::session_line() const {
  return parts_->host_screen->facilities_line();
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
      KeyListenerPlatform{host_os(), p.user32_keyboard.get(), nullptr, p.raw_keys.get(),
                          p.key_unsupported_reason},
      [paths](StatusSink status) {
        start_llm_request_body_cleanup(candidate_log_dirs(paths), status);
      },
      KESTREL_VERSION});
  WebRecorderApp& recorder = *p.recorder;
  p.recorder_control =
      std::make_unique<WebRecorderControl>(recorder, recorder_report_submitter(p.reports, recorder),
                                           recorder_report_recovery(p.reports, recorder));
  const std::string api_base = CLOUD_API_BASE();
  return std::make_unique<DesktopWebApi>(
      DesktopApiDeps{p.clock, host_os(), p.cloud, p.paths, *p.recorder_control, p.monitors,
                     p.startup_control, p.update_control, p.report_store, *p.processes,
                     p.path_inputs.home, download_page_url_for(api_base), lobster_page_url(),
                     p.key_unsupported_reason.empty(), &p.privacy});
}

}  // namespace kestrel
