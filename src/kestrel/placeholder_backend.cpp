#include "kestrel/placeholder_backend.h"

#include <stdexcept>

#include "kestrel/api/desktop_api/operation_table.h"
#include "kestrel/util/time.h"
#include "kestrel/version.h"

namespace kestrel {

PlaceholderBackend::PlaceholderBackend(std::function<void(const std::string&)> status)
    : status_(std::move(status)) {}

Json PlaceholderBackend::dispatch(const std::string& method, const Json&) {
  if (method == "show_window") {
    show_window();
    return nullptr;
  }
  if (method == "open_logs_view") {
    show_window();
    std::lock_guard lock(mu_);
    if (window_) {
      try {
        window_->evaluate_js("window.location.hash = '#/logs'");
      } catch (...) {
      }
    }
    return nullptr;
  }
  if (method == "quit_app") {
    quit_app();
    return Json{{"ok", true}};
  }
  if (method == "get_app_version") {
    return Json{{"success", true}, {"version", std::string(APP_VERSION)}};
  }
  throw std::runtime_error("未实现：" + method);
}

bool PlaceholderBackend::has_operation(std::string_view name) const {
  return find_desktop_api_method(name) != nullptr;
}

void PlaceholderBackend::set_window(DesktopWindow* window) {
  std::lock_guard lock(mu_);
  window_ = window;
}

void PlaceholderBackend::set_tray(DesktopTray* tray) {
  std::lock_guard lock(mu_);
  tray_ = tray;
}

bool PlaceholderBackend::handle_window_closing() {
  if (allow_close_) return true;
  std::lock_guard lock(mu_);
  if (window_) {
    try {
      window_->hide();
      queue_status("窗口已隐藏，可从 Dock 或菜单栏重新打开");
    } catch (...) {
    }
  }
  return false;
}

void PlaceholderBackend::show_window() {
  std::lock_guard lock(mu_);
  if (!window_) return;
  try {
    window_->show();
    window_->restore();
  } catch (...) {
  }
}

void PlaceholderBackend::quit_app() {
  allow_close_ = true;
  shutdown();
  DesktopTray* tray;
  DesktopWindow* window;
  {
    std::lock_guard lock(mu_);
    tray = tray_;
    window = window_;
  }
  if (tray) tray->stop();
  if (window) {
    try {
      window->destroy();
    } catch (...) {
    }
  }
}

void PlaceholderBackend::queue_status(const std::string& line) {
  if (status_) status_(local_hms(std::chrono::system_clock::now()) + " " + line);
}

}  // namespace kestrel
