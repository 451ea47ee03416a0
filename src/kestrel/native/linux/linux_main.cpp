// The program on Linux: the portable start-up sequence (main.cpp) with the Linux facades,
// GTK's web view, the AppIndicator tray and GIO's single-instance claim.
#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kestrel/macos_lifecycle.h"
#include "kestrel/main.h"
#include "kestrel/native/display_session.h"
#include "kestrel/native/linux/app_indicator_tray.h"
#include "kestrel/native/linux/gio_single_instance.h"
#include "kestrel/native/linux/gtk_webview.h"
#include "kestrel/native/linux/speech_stand_in.h"
#include "kestrel/native/linux/x11_raw_keys.h"
#include "kestrel/native/linux/xdg_browser_opener.h"
#include "kestrel/program.h"

namespace kestrel {
namespace {

std::string system_short_name() {
  utsname info{};
  std::string name = uname(&info) == 0 ? info.sysname : "linux";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

constexpr int kMmapThresholdBytes = 256 * 1024;

// The Linux pieces of the program: curl, POSIX processes, and the capture and key
// facilities of the desktop session (X11, or Wayland's portal and compositor).
ProgramFacilities linux_facilities() {
  const EnvLookup env = process_env();
  const DisplaySession session = detect_display_session(env);
  ProgramFacilities f;
  f.path_inputs = this_process_path_inputs();
  f.http = make_curl_http_client({ca_bundle_from_environment(env)});
  // The speech stand-in is for WebKit's processes only.
  f.processes = make_posix_process_runner(environment_without_speech_stand_in);
  f.device_facts = system_device_facts();
  f.make_screen_capture = [session](ProcessRunner& runner, const AppPaths& paths,
                                    PrivacyRules* privacy) {
    return std::make_unique<HostScreenCapture>(runner, session, paths.data_dir, privacy);
  };
  // Xwayland's key stream holds only the keys of X clients: on Wayland there is none.
  if (session.kind == DisplaySessionKind::Wayland) {
    f.key_unsupported_reason = "Wayland 会话不允许普通程序监听全局按键";
  } else {
    f.raw_keys = make_x11_raw_key_source();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Started as a background job, the process inherits an ignored SIGINT; a console
  // interrupt must still end it (before the event loop takes the signal over).
  std::signal(SIGINT, SIG_DFL);
  // Each capture allocates frame-sized buffers (megabytes) on a worker thread every few
  // minutes. A fixed mmap threshold hands them back to the system when they are freed
  // (the adaptive one would keep them in the heap between captures), and two arenas keep
  // the workers from each holding a heap of their own.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  ::mallopt(M_ARENA_MAX, 2);
  bool automation = false;
  bool browser_ui = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strcmp(argv[i], "--browser-ui") == 0) browser_ui = true;
  }
  const Console console = Console::standard();
  // Refused before anything is sent.
  if (refuse_clear_text_services(console)) return 1;
  // Folders, data folder and the cloud client with the stored sign-in state come first.
  Program program(SystemClock::instance(), linux_facilities());
  const std::filesystem::path root = program.paths().program_root;
  const std::filesystem::path assets = program.paths().base_dir / "assets";

  GtkWebviewOptions options;
  options.program_root = root;
  options.icon_file = assets / "logo_64x64.png";
  options.automation = automation;
  // The user's browser shows the window instead of WebKitGTK when asked.
  std::unique_ptr<WebviewFacility> webview =
      browser_ui ? make_linux_browser_webview(root) : std::make_unique<GtkWebview>(options);
  AppIndicatorTrayFacility tray_facility;
  std::unique_ptr<SingleInstance> single_instance = make_gio_single_instance();

  DesktopAppParts parts;
  parts.os = host_os();
  parts.system_name = system_short_name();
  parts.packaged = KESTREL_PACKAGED;
  parts.console = console;
  parts.clock = &SystemClock::instance();
  use_program(parts, program);
  parts.webview = webview.get();
  parts.single_instance = single_instance.get();
  parts.install_stderr_filter = [] { install_macos_stderr_noise_filter(host_os()); };
  parts.create_tray = [&](DesktopBackend& api) {
    return std::make_unique<DesktopTray>(api, parts.os, assets, &tray_facility);
  };
  parts.exit_now = [](int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  };
  return run_desktop_app(parts);
}

}  // namespace kestrel
