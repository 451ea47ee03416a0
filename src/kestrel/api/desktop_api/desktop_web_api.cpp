// The object itself: construction, the window hooks and the outside pages.
#include "kestrel/api/desktop_api/desktop_web_api.h"

#include <cstdlib>

#include "kestrel/native/process_runner.h"
#include "kestrel/util/text.h"

namespace kestrel {

std::string download_page_url_for(const std::string& api_base) {
  // scheme://authority/ of the service address; the address itself when it has no scheme.
  size_t scheme = api_base.find("://");
  if (scheme == std::string::npos) return api_base;
  size_t path = api_base.find('/', scheme + 3);
  return (path == std::string::npos ? api_base : api_base.substr(0, path)) + "/";
}

std::string lobster_page_url() {
  const char* value = std::getenv(LOBSTER_PAGE_URL_ENV);
  if (value != nullptr && !is_blank(value)) return py_strip(value);
  return DEFAULT_LOBSTER_PAGE_URL;
}

DesktopWebApi::DesktopWebApi(DesktopApiDeps deps)
    : deps_(std::move(deps)),
      token_stats_cache_(Json{{"total_tokens", 0},
                              {"total_tokens_text", "0"},
                              {"input_tokens", 0},
                              {"output_tokens", 0},
                              {"token_file_count", 0}}),
      stop_(deps_.clock) {}

DesktopWebApi::~DesktopWebApi() {
  stop_.set();
  {
    std::lock_guard lock(quit_mu_);
    if (delayed_quit_thread_.joinable()) delayed_quit_thread_.join();
  }
  wait_token_stats_idle();
  std::lock_guard lock(token_refresh_mu_);
  if (token_refresh_thread_.joinable()) token_refresh_thread_.join();
}

void DesktopWebApi::set_window(DesktopWindow* window) {
  window_.store(window);
}

void DesktopWebApi::set_tray(DesktopTray* tray) {
  tray_.store(tray);
}

void DesktopWebApi::start_background() {
  deps_.recorder.start_background();
  deps_.recorder.recover_interrupted_reports();
}

void DesktopWebApi::shutdown() {
  deps_.recorder.shutdown();
}

void DesktopWebApi::queue_status(const std::string& line) {
  deps_.recorder.queue_status(line);
}

void DesktopWebApi::show_window() {
  DesktopWindow* window = window_.load();
  if (window == nullptr) return;
  try {
    window->show();
    window->restore();
  } catch (...) {
    // The page keeps working; a window that cannot be shown is not the page's error.
  }
}

void DesktopWebApi::open_logs_view() {
  show_window();
  DesktopWindow* window = window_.load();
  if (window == nullptr) return;
  try {
    window->evaluate_js("window.location.hash = '#/logs'");
  } catch (...) {
  }
}

bool DesktopWebApi::tray_available() const {
  DesktopTray* tray = tray_.load();
  return tray != nullptr && tray->has_icon();
}

void DesktopWebApi::hide_to_tray() {
  DesktopWindow* window = window_.load();
  if (window == nullptr) return;
  try {
    window->hide();
  } catch (...) {
  }
}

bool DesktopWebApi::handle_window_closing() {
  if (allow_window_close_.load()) return true;
  DesktopWindow* window = window_.load();
  if (window != nullptr) {
    try {
      if (deps_.os == Os::Windows) {
        // Hiding inside the closing event confuses the Windows webview; hide right after.
        window->hide_later(std::chrono::milliseconds(150));
      } else if (deps_.os == Os::Linux && !tray_available()) {
        // Without a tray a hidden window could not be found again.
        window->minimize();
        deps_.recorder.queue_status(kMinimizedWithoutTrayLine);
      } else if (deps_.os == Os::Linux) {
        window->hide();
        deps_.recorder.queue_status("窗口已隐藏，可从系统托盘图标重新打开");
      } else {
        window->hide();
        deps_.recorder.queue_status("窗口已隐藏，可从 Dock 或菜单栏重新打开");
      }
    } catch (...) {
    }
  }
  return false;
}

Json DesktopWebApi::open_outside_page(const std::string& url, const char* done_message) {
  const char* opener = deps_.os == Os::MacOS     ? "open"
                       : deps_.os == Os::Windows ? "explorer"
                                                 : "xdg-open";
  std::string error;
  if (deps_.processes.spawn_detached({opener, url}, &error)) {
    return Json{{"success", true}, {"message", done_message}};
  }
  return Json{{"success", false}, {"message", "打开浏览器失败: " + error}};
}

Json DesktopWebApi::open_download_page() {
  return open_outside_page(deps_.download_page_url, "已打开下载页面");
}

Json DesktopWebApi::open_lobster_page() {
  return open_outside_page(deps_.lobster_page_url, "已打开龙虾页面");
}

void DesktopWebApi::quit_app() {
  allow_window_close_.store(true);
  deps_.recorder.shutdown();
  if (DesktopTray* tray = tray_.load()) tray->stop();
  if (DesktopWindow* window = window_.load()) {
    try {
      window->destroy();
    } catch (...) {
      // The event loop may already be gone; quitting goes on regardless.
    }
  }
}

}  // namespace kestrel
