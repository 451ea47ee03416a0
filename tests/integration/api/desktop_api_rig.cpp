#include "desktop_api_rig.h"

#include <ctime>
#include <thread>

#include "integrations_config.h"
#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/backend/capture/privacy_rules.h"
#include "kestrel/backend/platform/startup.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/backend/settings.h"
#include "kestrel/models/reports/report_generator.h"
#include "kestrel/updater/update_manager.h"

namespace kestrel::test {

namespace {

Json default_seed() {
  return Json::parse(R"({
    "users": [{"phone": "13900000001", "name": "张三", "position": "工程师",
               "department": "研发部"}],
    "devices": [{"phone": "13900000001", "device_id": "device-aaaa", "device_name": "办公电脑",
                 "device_type": "Linux", "mac_address": "44:55", "hostname": "office-pc"}],
    "settings": {"interval_sec": 300, "mouse_idle_cycles": 12, "analysis_prompt": "描述屏幕",
                 "ark_model": "doubao-seed-2-0-lite-260215",
                 "ark_api_key": "ak-cloud-0123456789abcdef0123456789",
                 "report_system_prompt": ""},
    "updates": [
      {"platform": "windows", "version": "1.2.2", "update_type": "normal",
       "content": "windows installer bytes"},
      {"platform": "macos", "version": "1.3.0", "update_type": "force",
       "content": "macos installer bytes"}
    ]
  })");
}

// Records installer starts instead of running them.
class InstallerRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>&, std::string*) override { return true; }
};

}  // namespace

struct ApiRig::Parts {
  Parts(const RigOptions& options, const std::filesystem::path& root, const std::string& api_base,
        Clock& clock)
      : http(make_curl_http_client()),
        paths(make_paths(root)),
        cloud(*http, paths, options.os, api_base, facts(options.host_name)),
        startup(StartupEnvironment{options.os, root / "bin" / "Kestrel_Assistant", paths.base_dir,
                                   root / "home", "linux", ""},
                registry),
        startup_control(startup),
        updates(*http, installer, paths.data_dir, options.os, std::chrono::seconds(5)),
        update_control(updates, paths.data_dir),
        settings(cloud, paths),
        generator(cloud, settings, *http, clock, paths),
        reports(generator),
        privacy(paths.privacy_rules_path()) {
    cloud.override_timeouts(std::chrono::seconds(3));
  }

  static AppPaths make_paths(const std::filesystem::path& root) {
    AppPaths p;
    p.program_root = root / "base";
    p.base_dir = root / "base";
    p.data_dir = root / "data";
    p.log_dir = p.data_dir / "log";
    p.config_path = p.data_dir / "config.json";
    p.integrations_path = p.base_dir / "integrations.json";
    p.user_config_file = p.data_dir / "user_config.json";
    p.device_id_file = p.data_dir / ".device_id";
    p.device_seed_file = p.data_dir / ".device_seed";
    p.legacy_data_dir = root / "legacy";
    return p;
  }

  static DeviceFacts facts(const std::string& host) {
    DeviceFacts f;
    f.hardware_address = [] { return std::optional<std::uint64_t>(0x001122334455ULL); };
    f.host_name = [host] { return std::optional<std::string>(host); };
    return f;
  }

  std::unique_ptr<HttpClient> http;
  AppPaths paths;
  CloudAPI cloud;
  UnavailableRegistry registry;
  PlatformStartup startup;
  PlatformStartupControl startup_control;
  InstallerRunner installer;
  UpdateManager updates;
  UpdateManagerControl update_control;
  Settings settings;
  ReportGenerator generator;
  GeneratorReportStore reports;
  PrivacyRules privacy;
};

ApiRig::ApiRig(RigOptions options) : clock(local_time(2026, 3, 2, 9, 20, 0)) {
  devcloud::ServerOptions server_options;
  server_options.seed =
      devcloud::parse_seed(options.seed.is_null() ? default_seed() : options.seed, dir.path());
  server_ = std::make_unique<devcloud::Server>(std::move(server_options));
  server_->start();
  model_endpoint_.emplace(ARK_ENDPOINT_ENV, server_->model_endpoint().c_str());

  const AppPaths paths = Parts::make_paths(dir.path());
  std::filesystem::create_directories(paths.data_dir);
  std::filesystem::create_directories(paths.base_dir);
  if (options.signed_in) {
    write_json_file(
        paths.user_config_file,
        Json{
            {"phone", kPhone}, {"name", "张三"}, {"position", "工程师"}, {"department", "研发部"}});
  }
  write_text_file(paths.device_id_file, options.bound_device ? kBoundDevice : "device-unbound");
  if (!options.config.is_null()) write_json_file(paths.config_path, options.config);
  if (!options.stored_ark_key.empty()) {
    save_integrations(paths.integrations_path, Json{{"ark_api_key", options.stored_ark_key}});
  }

  const std::string api_base =
      options.cloud_reachable ? server_->api_base() : std::string("http://127.0.0.1:1/api");
  parts_ = std::make_unique<Parts>(options, dir.path(), api_base, clock);
  recorder_ = make_rig_recorder(clock, parts_->cloud, parts_->settings, parts_->generator,
                                parts_->paths, options.os);
  api_ = std::make_unique<DesktopWebApi>(
      DesktopApiDeps{clock, options.os, parts_->cloud, parts_->paths, recorder_->control(),
                     monitors, parts_->startup_control, parts_->update_control, parts_->reports,
                     opener, dir.path() / "home", download_page_url_for(api_base),
                     "https://lobster.example/", options.return_key_capture, &parts_->privacy});
}

ApiRig::~ApiRig() {
  api_.reset();
  recorder_.reset();
  parts_.reset();
  model_endpoint_.reset();
  server_.reset();
}

CloudAPI& ApiRig::cloud() {
  return parts_->cloud;
}
const AppPaths& ApiRig::paths() {
  return parts_->paths;
}

std::vector<std::string> ApiRig::status_lines() {
  std::vector<std::string> out;
  for (const auto& line : recorder_->control().status_messages()) {
    out.push_back(line.size() > 9 ? line.substr(9) : line);
  }
  return out;
}

size_t ApiRig::count_status(const std::string& line) {
  size_t n = 0;
  for (const auto& l : status_lines()) n += l == line;
  return n;
}

void ApiRig::save_log(Json record) {
  Json reply = parts_->cloud.save_log(record);
  ASSERT_EQ(reply.value("success", false), true) << reply.dump();
}

}  // namespace kestrel::test
