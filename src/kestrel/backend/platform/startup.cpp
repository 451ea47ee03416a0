#include "kestrel/backend/platform/startup.h"

#include <plist/plist.h>

#include <memory>

#include "kestrel/backend/platform/xdg_autostart.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/util/json.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

const std::string kWinRunKey(WIN_RUN_KEY);
const std::string kWinRunValueName(WIN_RUN_VALUE_NAME);
const std::string kMacLaunchAgentLabel(MAC_LAUNCH_AGENT_LABEL);
// What the installer may have written machine-wide; removed so the program does not
// start twice at login.
constexpr const char* kInstallerRunValueName = "NorvaneAI日报助手";

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// A launch agent names macOS paths: UTF-8 with forward slashes, whichever system wrote it.
std::string launchd_path_text(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

StartupEnvironment startup_environment(const PathInputs& in, const AppPaths& paths) {
  StartupEnvironment env;
  env.os = in.os;
  env.executable = in.executable;
  env.base_dir = paths.base_dir;
  env.home = in.home;
  if (in.env) env.xdg_config_home = in.env("XDG_CONFIG_HOME").value_or("");
#if defined(__linux__)
  env.platform_id = "linux";
#elif defined(__FreeBSD__)
  env.platform_id = "freebsd";
#else
  env.platform_id = "unknown";
#endif
  return env;
}

PlatformStartup::PlatformStartup(StartupEnvironment env, RegistryApi& registry)
    : env_(std::move(env)), registry_(registry) {}

bool PlatformStartup::platform_startup_is_supported() const {
  return env_.os == Os::Windows || env_.os == Os::MacOS || env_.os == Os::Linux;
}

bool PlatformStartup::platform_startup_is_enabled() {
  try {
    if (env_.os == Os::Windows) return windows_startup_is_enabled();
    if (env_.os == Os::MacOS) return macos_startup_is_enabled();
    if (env_.os == Os::Linux) return linux_startup_is_enabled();
  } catch (...) {
  }
  return false;
}

void PlatformStartup::set_platform_startup(bool enabled) {
  if (env_.os == Os::Windows) return set_windows_startup(enabled);
  if (env_.os == Os::MacOS) return set_macos_startup(enabled);
  if (env_.os == Os::Linux) return set_linux_startup(enabled);
  throw StartupError("当前平台不支持开机自动启动：" + env_.platform_id);
}

std::string PlatformStartup::get_windows_launch_command() const {
  // Appended piece by piece: GCC 12 misreads `"\"" + std::string(...)` in release
  // builds as an oversized copy (-Wstringop-overflow).
  const std::string path = env_.executable.string();
  std::string command;
  command.reserve(path.size() + 2);
  command += '"';
  command += path;
  command += '"';
  return command;
}

bool PlatformStartup::windows_startup_is_enabled() {
  if (env_.os != Os::Windows) return false;
  try {
    auto data = registry_.read_string(RegistryHive::CurrentUser, kWinRunKey, kWinRunValueName);
    return data && *data == get_windows_launch_command();
  } catch (...) {
    return false;
  }
}

void PlatformStartup::set_windows_startup(bool enabled) {
  if (env_.os != Os::Windows) throw StartupError("仅支持 Windows");
  try {
    registry_.delete_value(RegistryHive::LocalMachine, kWinRunKey, kInstallerRunValueName);
  } catch (...) {
    // Usually no rights for the machine-wide key; the per-user entry still works.
  }
  if (enabled) {
    registry_.write_string(RegistryHive::CurrentUser, kWinRunKey, kWinRunValueName,
                           get_windows_launch_command());
  } else {
    registry_.delete_value(RegistryHive::CurrentUser, kWinRunKey, kWinRunValueName);
  }
}

std::vector<std::string> PlatformStartup::get_macos_launch_program_arguments() const {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(env_.executable, ec), ec);
  if (ec) resolved = env_.executable;
  return {resolved.string()};
}

fs::path PlatformStartup::get_macos_launch_agent_path() const {
  return env_.home / "Library" / "LaunchAgents" / std::string(MAC_LAUNCH_AGENT_FILENAME);
}

std::string PlatformStartup::build_macos_launch_agent_plist() const {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "Label", plist_new_string(kMacLaunchAgentLabel.c_str()));
  plist_t args = plist_new_array();
  for (const auto& a : get_macos_launch_program_arguments()) {
    plist_array_append_item(args, plist_new_string(a.c_str()));
  }
  plist_dict_set_item(dict.get(), "ProgramArguments", args);
  plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(1));
  plist_dict_set_item(dict.get(), "WorkingDirectory",
                      plist_new_string(launchd_path_text(env_.base_dir).c_str()));
  plist_dict_set_item(
      dict.get(), "StandardOutPath",
      plist_new_string(
          launchd_path_text(env_.base_dir / "vantor_activity_launchd.out.log").c_str()));
  plist_dict_set_item(
      dict.get(), "StandardErrorPath",
      plist_new_string(
          launchd_path_text(env_.base_dir / "vantor_activity_launchd.err.log").c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  if (!xml) throw StartupError("cannot write the launch agent property list");
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

bool PlatformStartup::macos_startup_is_enabled() {
  if (env_.os != Os::MacOS) return false;
  const fs::path path = get_macos_launch_agent_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto data = read_text_file(path);
  if (!data || data->empty() || data->size() > UINT32_MAX) return false;
  plist_t raw = nullptr;
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &raw);
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return false;

  plist_t label = plist_dict_get_item(root.get(), "Label");
  if (!label || plist_get_node_type(label) != PLIST_STRING) return false;
  uint64_t len = 0;
  const char* label_text = plist_get_string_ptr(label, &len);
  if (!label_text || std::string(label_text, len) != kMacLaunchAgentLabel) return false;

  plist_t args = plist_dict_get_item(root.get(), "ProgramArguments");
  if (!args || plist_get_node_type(args) != PLIST_ARRAY) return false;
  const auto expected = get_macos_launch_program_arguments();
  if (plist_array_get_size(args) != expected.size()) return false;
  for (uint32_t i = 0; i < expected.size(); ++i) {
    plist_t item = plist_array_get_item(args, i);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return false;
    const char* s = plist_get_string_ptr(item, &len);
    if (!s || std::string(s, len) != expected[i]) return false;
  }
  return true;
}

void PlatformStartup::set_macos_startup(bool enabled) {
  if (env_.os != Os::MacOS) throw StartupError("仅支持 macOS");
  const fs::path path = get_macos_launch_agent_path();
  if (!enabled) {
    fs::remove(path);  // a missing file is fine; other failures are raised
    return;
  }
  // Takes effect at the next login; the agent is not loaded now.
  fs::create_directories(path.parent_path());
  write_text_file(path, build_macos_launch_agent_plist());
}

std::vector<std::string> PlatformStartup::get_linux_launch_argv() const {
  return get_macos_launch_program_arguments();
}

fs::path PlatformStartup::get_linux_autostart_path() const {
  return xdg_autostart_dir(env_.xdg_config_home, env_.home) / XDG_AUTOSTART_FILENAME;
}

bool PlatformStartup::linux_startup_is_enabled() {
  if (env_.os != Os::Linux) return false;
  const fs::path path = get_linux_autostart_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto text = read_text_file(path);
  return text && xdg_autostart_entry_enabled(*text, get_linux_launch_argv());
}

void PlatformStartup::set_linux_startup(bool enabled) {
  if (env_.os != Os::Linux) throw StartupError("仅支持 Linux");
  const fs::path path = get_linux_autostart_path();
  if (!enabled) {
    fs::remove(path);  // a missing file is fine; other failures are raised
    return;
  }
  // Written whole to a sibling and renamed, so a session manager never reads half a file.
  write_text_file(path, build_xdg_autostart_entry(get_linux_launch_argv()));
}

std::optional<std::string> UnavailableRegistry::read_string(RegistryHive, const std::string&,
                                                            const std::string&) {
  throw RegistryError("the registry is not available on this system");
}
void UnavailableRegistry::write_string(RegistryHive, const std::string&, const std::string&,
                                       const std::string&) {
  throw RegistryError("the registry is not available on this system");
}
bool UnavailableRegistry::delete_value(RegistryHive, const std::string&, const std::string&) {
  throw RegistryError("the registry is not available on this system");
}

}  // namespace kestrel
