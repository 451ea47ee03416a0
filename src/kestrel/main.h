#pragma once
// The program's entry: start-up sequence, window sizing, the Windows single-instance
// guard, registration of the operations with the window's bridge, and shutdown.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kestrel/desktop_backend.h"
#include "kestrel/frontend/system_tray/desktop_tray.h"
#include "kestrel/native/macos/app_kit_api.h"
#include "kestrel/native/os.h"
#include "kestrel/native/script_bridge.h"
#include "kestrel/native/single_instance.h"
#include "kestrel/native/webview.h"
#include "kestrel/native/windows/shell_api.h"
#include "kestrel/util/clock.h"

namespace kestrel {

// The program: start-up, window, event loop, shutdown. Returns the exit status.
int main(int argc, char** argv);

inline constexpr const char* WINDOW_TITLE = "NorvaneAI日报助手";
inline constexpr int DEFAULT_WINDOW_WIDTH = 1320;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 860;
inline constexpr int MIN_WINDOW_WIDTH = 800;
inline constexpr int MIN_WINDOW_HEIGHT = 500;
inline constexpr const char* BUILT_FRONTEND = "webui/dist/index.html";
// The packaged Windows program's single-instance mutex.
inline constexpr const char* kSingleInstanceMutex = "Global\\VantorDesktopActivity_SingleInstance";
inline constexpr const char* kAlreadyRunningLine =
    "NorvaneAI日报助手已在运行：已切换到正在运行的窗口，本次启动退出";

// One line per message, flushed at once.
struct Console {
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  static Console standard();
};

// The page address: the trimmed VANTOR_WEBVIEW_DEV_SERVER_URL when set, otherwise
// "webui/dist/index.html" when that file exists under the program root. Without either,
// the three-line message goes to the error output and the answer is the exit status 1.
std::variant<std::string, int> resolve_webview_frontend_url(
    const std::optional<std::string>& dev_server_url, const std::filesystem::path& program_root,
    const Console& console);

std::pair<int, int> calculate_window_size(int screen_width, int screen_height);

// Width and height of the primary screen in physical pixels; (0, 0) when unknown. On
// Windows this first makes the process DPI-aware, for the rest of its life.
std::pair<int, int> get_primary_screen_size(Os os, WindowsShellApi* windows,
                                            MacDisplayApi* mac_display);

// Windows: true when another copy already runs (its window has been restored and brought
// to the front); the caller then ends with status 0.
bool another_instance_running(WindowsShellApi& windows);

// Registers the operation table with the bridge; answers how many were registered.
int ensure_api_methods_exposed(ScriptBridge& bridge, const DesktopBackend& api,
                               const Console& console);

// Everything the start-up sequence works with, so that tests can run it with fakes.
struct DesktopAppParts {
  Os os = host_os();
  // The system's own short name, for the notice on systems without full support.
  std::string system_name;
  bool packaged = false;
  Console console = Console::standard();
  Clock* clock = nullptr;
  std::filesystem::path program_root;
  std::optional<std::string> dev_server_url;
  WebviewFacility* webview = nullptr;
  WindowsShellApi* windows = nullptr;
  MacDisplayApi* mac_display = nullptr;
  AppKitLifecycleApi* mac_lifecycle = nullptr;
  // The system's own one-copy claim (Linux; the packaged Windows program); it may call
  // back on a thread of its own.
  SingleInstance* single_instance = nullptr;
  std::function<void()> install_stderr_filter;
  std::function<void()> ensure_log_dir;
  // One line naming the desktop session and the capture and idle facilities in use.
  std::function<std::string()> session_line;
  std::function<void()> refresh_autostart;  // errors are ignored
  std::function<std::unique_ptr<DesktopBackend>()> create_backend;
  std::function<std::unique_ptr<DesktopTray>(DesktopBackend&)> create_tray;
  // Called with the status when the process must end at once, with the recorder still
  // running (missing front end); the real program ends there without shutting it down.
  std::function<void(int)> exit_now;
};

// The start-up sequence, the event loop and the shutdown. Returns the exit status.
int run_desktop_app(DesktopAppParts& parts);

class Program;

// Sign-in data and the model key must never leave this computer in clear text: true (with
// one error line per address) when a configured service address would send them so.
bool refuse_clear_text_services(const Console& console);

// What every system's entry takes from its Program: the program root, the page address
// override, the log folder, the session line, autostart and the backend.
void use_program(DesktopAppParts& parts, Program& program);

}  // namespace kestrel
