#include "kestrel/backend/runtime/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrel {
namespace fs = std::filesystem;

Layout build_layout() {
  return KESTREL_PACKAGED ? Layout::Packaged : Layout::Development;
}

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path mac_support_dir(const fs::path& home) {
  return home / "Library" / "Application Support" / "VantorActivity";
}

fs::path resource_folder(const PathInputs& in, const fs::path& exe_dir) {
  if (in.layout == Layout::Packaged) {
    if (in.resource_dir && is_dir(*in.resource_dir / "assets")) return *in.resource_dir;
    if (in.os == Os::MacOS) {
      if (is_dir(exe_dir / "assets")) return exe_dir;
      return mac_support_dir(in.home);
    }
    return exe_dir;
  }
  // The source tree: the checkout root, the application package, its back end.
  const fs::path package = in.source_root / "src" / "kestrel";
  for (const fs::path& candidate : {in.source_root, package, package / "backend"}) {
    if (is_dir(candidate / "assets") || path_exists(candidate / ENTRY_SCRIPT_NAME))
      return candidate;
  }
  return package;
}

fs::path data_folder(const PathInputs& in, const fs::path& base_dir) {
  if (in.layout == Layout::Development) return base_dir;
  switch (in.os) {
    case Os::MacOS:
      return mac_support_dir(in.home);
    case Os::Windows: {
      std::optional<std::string> appdata;
      if (in.env) appdata = in.env("APPDATA");
      if (appdata && !appdata->empty()) return fs::path(*appdata) / "VantorActivity";
      return in.home / "AppData" / "Roaming" / "VantorActivity";
    }
    case Os::Linux:
    case Os::Other:
      break;
  }
  return in.home / ".vantor_activity";
}

fs::path integrations_folder(const PathInputs& in, const fs::path& exe_dir,
                             const fs::path& data_dir) {
  if (in.layout == Layout::Development) return in.source_root;
  // An installed Linux program lives in /usr, which its user cannot write.
  if (in.os == Os::MacOS || in.os == Os::Linux) return data_dir;
  return exe_dir;
}

}  // namespace

AppPaths compute_app_paths(const PathInputs& in) {
  AppPaths p;
  const fs::path exe_dir = in.executable.parent_path();
  p.base_dir = resource_folder(in, exe_dir);
  // Installed, the built web UI sits with the assets: in the share folder of a
  // `cmake --install` tree, else beside the real executable (the Debian package).
  const bool shared_resources = in.resource_dir && (is_dir(*in.resource_dir / "assets") ||
                                                    is_dir(*in.resource_dir / "webui"));
  p.program_root = in.layout == Layout::Development ? in.source_root
                   : shared_resources               ? *in.resource_dir
                                                    : exe_dir;
  p.data_dir = data_folder(in, p.base_dir);
  p.integrations_path = integrations_folder(in, exe_dir, p.data_dir) / "integrations.json";
  p.log_dir = p.data_dir / "log";
  p.config_path = p.data_dir / "config.json";
  p.user_config_file = p.data_dir / "user_config.json";
  p.device_id_file = p.data_dir / ".device_id";
  p.device_seed_file = p.data_dir / ".device_seed";
  p.legacy_data_dir = in.home / ".vantor_activity";
  return p;
}

PathInputs this_process_path_inputs() {
  PathInputs in;
  in.layout = build_layout();
  in.os = host_os();
  in.env = process_env();
  std::error_code ec;
  in.executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) in.executable = fs::current_path(ec) / "Kestrel_Assistant";
  if (const char* home = std::getenv("HOME"); home && *home) in.home = home;
  // `cmake --install` puts the resources in <prefix>/share/kestrel-assistant.
  in.resource_dir = in.executable.parent_path().parent_path() / "share" / "kestrel-assistant";
  in.source_root = KESTREL_SOURCE_ROOT;
  return in;
}

void create_data_dir(const AppPaths& paths) {
  fs::create_directories(paths.data_dir);
}

}  // namespace kestrel
