#pragma once
// Start at login, per user and without administrator rights: a value under the
// user's Run key on Windows, a LaunchAgent property list on macOS, an XDG autostart
// entry on Linux. Other systems are not supported.
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/backend/platform/registry_api.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/native/os.h"
#include "kestrel/util/error_text.h"

namespace kestrel {

// Refusals of this module ("仅支持 Windows", the unsupported-platform text, ...).
class StartupError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "RuntimeError"; }
};

struct StartupEnvironment {
  Os os = host_os();
  // The program to start: the installed executable, or in the development layout the
  // built executable itself.
  std::filesystem::path executable;
  std::filesystem::path base_dir;     // BASE_DIR: working folder of the LaunchAgent
  std::filesystem::path home;         // the user's home folder
  std::string platform_id = "linux";  // how an unsupported system names itself
  std::string xdg_config_home;        // $XDG_CONFIG_HOME (Linux), empty when unset
};

// This process: its own executable (also in the development layout, where the built
// program is what starts), the folders and the home folder of `in`.
StartupEnvironment startup_environment(const PathInputs& in, const AppPaths& paths);

class PlatformStartup {
 public:
  PlatformStartup(StartupEnvironment env, RegistryApi& registry);

  bool platform_startup_is_supported() const;
  // Never fails: any error reads as not enabled.
  bool platform_startup_is_enabled();
  // Throws StartupError, RegistryError or std::filesystem::filesystem_error.
  void set_platform_startup(bool enabled);

  // "\"C:\\...\\app.exe\"": the executable in double quotes.
  std::string get_windows_launch_command() const;
  bool windows_startup_is_enabled();
  void set_windows_startup(bool enabled);

  // The executable's absolute path with symbolic links resolved.
  std::vector<std::string> get_macos_launch_program_arguments() const;
  std::filesystem::path get_macos_launch_agent_path() const;
  // The property list as written: Label, ProgramArguments, RunAtLoad,
  // WorkingDirectory, StandardOutPath, StandardErrorPath, in this order.
  std::string build_macos_launch_agent_plist() const;
  bool macos_startup_is_enabled();
  void set_macos_startup(bool enabled);

  // The executable's absolute path with symbolic links resolved.
  std::vector<std::string> get_linux_launch_argv() const;
  std::filesystem::path get_linux_autostart_path() const;
  bool linux_startup_is_enabled();
  void set_linux_startup(bool enabled);

 private:
  StartupEnvironment env_;
  RegistryApi& registry_;
};

// A registry that fails every call: what non-Windows builds wire in.
class UnavailableRegistry final : public RegistryApi {
 public:
  std::optional<std::string> read_string(RegistryHive, const std::string&,
                                         const std::string&) override;
  void write_string(RegistryHive, const std::string&, const std::string&,
                    const std::string&) override;
  bool delete_value(RegistryHive, const std::string&, const std::string&) override;
};

}  // namespace kestrel
