// The program on Windows: the portable start-up sequence (main.cpp) with the Win32 layer,
// the browser-hosted window, the notification-area icon and the single-instance mutex.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/frontend/system_tray/icon_image.h"
#include "kestrel/main.h"
#include "kestrel/native/windows/gdi_screen_grabber.h"
#include "kestrel/native/windows/known_folders.h"
#include "kestrel/native/windows/notification_area_tray.h"
#include "kestrel/native/windows/shell_browser_opener.h"
#include "kestrel/native/windows/shell_opener.h"
#include "kestrel/native/windows/user32_keyboard_api.h"
#include "kestrel/native/windows/user32_monitor_api.h"
#include "kestrel/native/windows/win32_registry.h"
#include "kestrel/native/windows/win32_shell_api.h"
#include "kestrel/native/windows/win32_single_instance.h"
#include "kestrel/native/windows/win32_window_list.h"
#include "kestrel/native/windows/windows_process_runner.h"
#include "kestrel/program.h"

// Which layout this executable is: the packaged one (resources beside it, data under
// %APPDATA%) or the development one (the checkout). Set per executable by the build.
#ifndef KESTREL_WINDOWS_PACKAGED_EXE
#define KESTREL_WINDOWS_PACKAGED_EXE 0
#endif

namespace kestrel {
namespace {

// The logic opens folders and web addresses by starting "explorer" with one argument, as
// the user would; the shell's own opener does the same without a process of ours.
class ShellOpeningRunner final : public ProcessRunner {
 public:
  explicit ShellOpeningRunner(std::unique_ptr<ProcessRunner> inner) : inner_(std::move(inner)) {}

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout) override {
    return inner_->run(argv, timeout);
  }
  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    if (argv.size() == 2 && argv[0] == "explorer") return windows::shell_open(argv[1], error);
    return inner_->spawn_detached(argv, error);
  }
  bool program_exists(const std::string& name) override { return inner_->program_exists(name); }

 private:
  std::unique_ptr<ProcessRunner> inner_;
};

PathInputs windows_path_inputs() {
  PathInputs in = this_process_path_inputs();
  in.layout = KESTREL_WINDOWS_PACKAGED_EXE ? Layout::Packaged : Layout::Development;
  if (auto exe = this_executable(); !exe.empty()) in.executable = exe;
  if (auto profile = user_profile(); !profile.empty()) in.home = profile;
  // Resources lie beside the executable; there is no shared folder as on Linux.
  in.resource_dir.reset();
  // %APPDATA% as the shell knows it, not as a parent process may have set it.
  const std::filesystem::path app_data = roaming_app_data();
  const EnvLookup env = process_env();
  in.env = [env, app_data](const std::string& name) -> std::optional<std::string> {
    if (name == "APPDATA" && !app_data.empty()) return app_data.string();
    return env(name);
  };
  return in;
}

ProgramFacilities windows_facilities() {
  ProgramFacilities f;
  f.path_inputs = windows_path_inputs();
  f.http = make_http_client();
  f.processes = std::make_unique<ShellOpeningRunner>(make_windows_process_runner());
  f.device_facts = system_device_facts();
  f.make_screen_capture = [](ProcessRunner& runner, const AppPaths&, PrivacyRules* privacy) {
    return std::make_unique<HostScreenCapture>(
        runner,
        HostCapturePieces{make_gdi_screen_grabber(), win32::make_user32_monitor_api(),
                          make_win32_window_list(), "Windows", "Win32 (GDI BitBlt)",
                          "GetLastInputInfo + cursor"},
        privacy);
  };
  f.registry = make_win32_registry();
  f.user32_keyboard = windows::make_user32_keyboard_api();
  return f;
}

}  // namespace

int main(int, char**) {
  const Console console = Console::standard();
  // Refused before anything is sent.
  if (refuse_clear_text_services(console)) return 1;
  const bool packaged = KESTREL_WINDOWS_PACKAGED_EXE;
  // Physical pixels from the start: monitors and captures are read in their real size.
  std::unique_ptr<WindowsShellApi> shell = make_win32_shell_api();
  get_primary_screen_size(Os::Windows, shell.get(), nullptr);
  // One copy per session, claimed by run_desktop_app: a later copy wakes the first one,
  // whose page has no native window that could be found by its title.
  std::unique_ptr<SingleInstance> single_instance =
      packaged ? make_win32_single_instance(kSingleInstanceMutex) : nullptr;

  // Folders, data folder and the cloud client with the stored sign-in state come first.
  Program program(SystemClock::instance(), windows_facilities());
  const std::filesystem::path root = program.paths().program_root;
  const std::filesystem::path assets = program.paths().base_dir / "assets";

  std::unique_ptr<WebviewFacility> webview = make_windows_browser_webview(root);
  std::unique_ptr<TrayIconFacility> tray_facility = make_notification_area_tray();
  std::unique_ptr<WindowsRegistryReader> registry_reader = make_win32_registry_reader();

  DesktopAppParts parts;
  parts.os = Os::Windows;
  parts.system_name = "windows";
  parts.packaged = packaged;
  parts.console = console;
  parts.clock = &SystemClock::instance();
  use_program(parts, program);
  parts.webview = webview.get();
  parts.windows = shell.get();
  parts.single_instance = single_instance.get();
  parts.create_tray = [&](DesktopBackend& api) {
    return std::make_unique<DesktopTray>(
        api, Os::Windows, assets, tray_facility.get(), nullptr,
        windows_taskbar_is_dark(Os::Windows, registry_reader.get()));
  };
  parts.exit_now = [](int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  };
  return run_desktop_app(parts);
}

}  // namespace kestrel
