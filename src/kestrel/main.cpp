#include "kestrel/main.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrel/api/desktop_api/operation_table.h"
#include "kestrel/backend/runtime/address_rule.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/macos_lifecycle.h"
#include "kestrel/program.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace {

constexpr const char* kMacNotice =
    "当前运行在 macOS：多屏截图使用系统 screencapture，首次运行请确认已授予屏幕录制权限。";
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr int kSwRestore = 9;

}  // namespace

Console Console::standard() {
  return Console{[](const std::string& line) {
                   std::fwrite(line.data(), 1, line.size(), stdout);
                   std::fputc('\n', stdout);
                   std::fflush(stdout);
                 },
                 [](const std::string& line) {
                   std::fwrite(line.data(), 1, line.size(), stderr);
                   std::fputc('\n', stderr);
                   std::fflush(stderr);
                 }};
}

std::variant<std::string, int> resolve_webview_frontend_url(
    const std::optional<std::string>& dev_server_url, const std::filesystem::path& program_root,
    const Console& console) {
  if (dev_server_url) {
    std::string url = py_strip(*dev_server_url);
    if (!url.empty()) return url;
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(program_root / BUILT_FRONTEND, ec)) {
    return std::string(BUILT_FRONTEND);
  }
  console.err("未找到前端构建产物：webui/dist/index.html");
  console.err("请先构建前端：cd webui && npm install && npm run build");
  console.err(
      "或设置 VANTOR_WEBVIEW_DEV_SERVER_URL 使用前端开发服务器，例如 "
      "VANTOR_WEBVIEW_DEV_SERVER_URL=http://127.0.0.1:5173");
  return 1;
}

std::pair<int, int> calculate_window_size(int screen_width, int screen_height) {
  double scale = 0.9;
  if (screen_width >= 1920 && screen_height >= 1080) {
    scale = 0.7;
  } else if (screen_width >= 1440 && screen_height >= 900) {
    scale = 0.8;
  }
  return {static_cast<int>(screen_width * scale), static_cast<int>(screen_height * scale)};
}

std::pair<int, int> get_primary_screen_size(Os os, WindowsShellApi* windows,
                                            MacDisplayApi* mac_display) {
  try {
    if (os == Os::MacOS && mac_display) {
      const auto display = mac_display->main_display_id();
      return {static_cast<int>(mac_display->display_pixels_wide(display)),
              static_cast<int>(mac_display->display_pixels_high(display))};
    }
    if (os == Os::Windows && windows) {
      // Physical pixels on scaled screens; a fallback only when a function is missing.
      constexpr std::intptr_t kPerMonitorAwareV2 = -4;
      if (!windows->set_process_dpi_awareness_context(kPerMonitorAwareV2)) {
        if (!windows->set_process_dpi_awareness(2)) windows->set_process_dpi_aware();
      }
      return {windows->get_system_metrics(0), windows->get_system_metrics(1)};
    }
  } catch (...) {
  }
  return {0, 0};
}

bool another_instance_running(WindowsShellApi& windows) {
  if (windows.create_mutex(kSingleInstanceMutex) != kErrorAlreadyExists) return false;
  try {
    if (auto window = windows.find_window(WINDOW_TITLE)) {
      windows.show_window(*window, kSwRestore);
      windows.set_foreground_window(*window);
    }
  } catch (...) {
  }
  return true;
}

int ensure_api_methods_exposed(ScriptBridge& bridge, const DesktopBackend& api,
                               const Console& console) {
  int count = 0;
  for (const auto& method : desktop_api_methods()) {
    const std::string name(method.name);
    try {
      if (!api.has_operation(name)) {
        throw KestrelError("'DesktopWebApi' object has no attribute '" + name + "'");
      }
      bridge.expose(name);
      ++count;
    } catch (const std::exception& e) {
      console.out("手动暴露方法 " + name + " 失败: " + e.what());
    }
  }
  console.out("已向 WebView 注册 " + std::to_string(count) + " 个 DesktopWebApi 方法");
  return count;
}

bool refuse_clear_text_services(const Console& console) {
  const std::vector<std::string> refused =
      refused_service_addresses({{"云端服务地址", CLOUD_API_BASE_ENV, CLOUD_API_BASE()},
                                 {"模型服务地址", ARK_ENDPOINT_ENV, ARK_ENDPOINT()}});
  for (const auto& line : refused) console.err(line);
  return !refused.empty();
}

void use_program(DesktopAppParts& parts, Program& program) {
  parts.program_root = program.paths().program_root;
  parts.dev_server_url = process_env()("VANTOR_WEBVIEW_DEV_SERVER_URL");
  parts.ensure_log_dir = [&program] { program.ensure_log_dir(); };
  parts.session_line = [&program] { return program.session_line(); };
  parts.refresh_autostart = [&program] { program.refresh_autostart(); };
  parts.create_backend = [&program] { return program.create_backend(); };
}

int run_desktop_app(DesktopAppParts& p) {
  const Console& console = p.console;
  // A system's own claim, when its entry gives one, wakes the first copy; otherwise the
  // packaged Windows program claims the mutex and looks for the first copy's window.
  if (!p.single_instance && p.os == Os::Windows && p.packaged && p.windows &&
      another_instance_running(*p.windows)) {
    return 0;
  }
  // Set once the API object exists; a later copy's start shows the window through it. The
  // claim may call it on a thread of its own (Windows), hence the lock.
  struct ShowWindow {
    std::mutex mu;
    std::function<void()> show;
    void set(std::function<void()> f) {
      std::lock_guard lock(mu);
      show = std::move(f);
    }
    void operator()() {
      std::lock_guard lock(mu);
      if (show) show();
    }
  };
  auto show_window = std::make_shared<ShowWindow>();
  if (p.single_instance) {
    const InstanceClaim claim = p.single_instance->claim([show_window] { (*show_window)(); });
    if (claim == InstanceClaim::AlreadyRunning) {
      console.out(kAlreadyRunningLine);
      return 0;
    }
  }
  if (p.install_stderr_filter) p.install_stderr_filter();
  if (p.os == Os::MacOS) {
    console.out(kMacNotice);
  } else if (p.os == Os::Other) {
    console.out("当前平台未做完整托盘/多屏适配： " + p.system_name);
  }
  if (auto error = p.webview->load_error()) {
    console.out("WebView 组件未安装，无法启动桌面 WebView：" + *error);
    console.out(
        "请安装 WebKitGTK 4.1 并在图形桌面中启动（sudo apt-get install libwebkit2gtk-4.1-0），"
        "无显示器时可用 Xvfb 提供 DISPLAY");
    return 1;
  }
  if (p.ensure_log_dir) p.ensure_log_dir();
  if (p.session_line) console.out(p.session_line());
  if (p.refresh_autostart) {
    try {
      p.refresh_autostart();
    } catch (...) {
    }
  }
  std::unique_ptr<DesktopBackend> api = p.create_backend();
  api->start_background();
  show_window->set([&api] { api->show_window(); });
  struct ForgetWindow {
    std::shared_ptr<ShowWindow> show;
    ~ForgetWindow() { show->set(nullptr); }
  } forget_window{show_window};

  auto frontend = resolve_webview_frontend_url(p.dev_server_url, p.program_root, console);
  if (const int* status = std::get_if<int>(&frontend)) {
    if (p.exit_now) p.exit_now(*status);
    return *status;
  }
  const std::string frontend_url = std::get<std::string>(frontend);

  // Linux desktops can mix monitor sizes: the window must fit the one the user looks at.
  auto [screen_width, screen_height] =
      p.os == Os::Linux && p.webview ? p.webview->work_area_at_pointer()
                                     : get_primary_screen_size(p.os, p.windows, p.mac_display);
  int width = DEFAULT_WINDOW_WIDTH;
  int height = DEFAULT_WINDOW_HEIGHT;
  if (screen_width > 0 && screen_height > 0) {
    std::tie(width, height) = calculate_window_size(screen_width, screen_height);
    console.out("检测到屏幕分辨率 " + std::to_string(screen_width) + "x" +
                std::to_string(screen_height) + "，设置窗口大小为 " + std::to_string(width) + "x" +
                std::to_string(height));
  } else {
    console.out("无法检测屏幕分辨率，使用默认窗口大小 " + std::to_string(width) + "x" +
                std::to_string(height));
  }

  ScriptBridge bridge(
      [&api](const std::string& method, const Json& args) { return api->dispatch(method, args); });
  // The API object's further operations are found without the table.
  for (const auto& method : further_desktop_api_methods()) {
    if (api->has_operation(method.name)) bridge.expose(std::string(method.name));
  }

  std::unique_ptr<DesktopTray> tray;
  std::jthread lifecycle;
  int status = 0;
  try {
    DesktopWindow& window = p.webview->create_window(
        WindowSetup{WINDOW_TITLE, frontend_url, width, height, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT},
        bridge);
    ensure_api_methods_exposed(bridge, *api, console);
    api->set_window(&window);
    p.webview->set_closing_handler([&api] { return api->handle_window_closing(); });
    if (p.create_tray) {
      tray = p.create_tray(*api);
      api->set_tray(tray.get());
      tray->start();
    }
    if (p.clock) {
      DesktopTray* tray_ptr = tray.get();
      lifecycle = configure_macos_lifecycle(p.os, p.mac_lifecycle, &window,
                                            MacLifecycleHooks{[&api] { api->allow_window_close(); },
                                                              [tray_ptr] {
                                                                if (tray_ptr) tray_ptr->stop();
                                                              },
                                                              console.out},
                                            *p.clock);
    }
    console.out(std::string(WINDOW_TITLE) + " WebView 桌面窗口已启动，前端入口：" + frontend_url);
    console.out("DesktopWebApi 已暴露接口：" + describe_desktop_api_methods());
    if (p.webview->run() == LoopEnd::Interrupted) {
      console.out("");
      console.out("正在停止服务...");
    }
  } catch (const std::exception& e) {
    console.err("窗口运行出错：" + error_text(e));
    status = 1;
  }
  if (lifecycle.joinable()) {
    lifecycle.request_stop();
    lifecycle.join();
  }
  if (tray) tray->stop();
  api->shutdown();
  bridge.shutdown();
  // The API object outlives the window and the tray here; late callers find neither.
  api->set_window(nullptr);
  api->set_tray(nullptr);
  return status;
}

}  // namespace kestrel
