// The object itself: construction, the window hooks and the outside pages.
#include "kestrel/api/desktop_api/desktop_web_api.h"

#include <cstdlib>
#include <stdexcept>

#include "kestrel/backend/runtime/cloud_api.h"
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
      stop_(deps_.clock) {
  shown_state_ = deps_.recorder.privacy_state()["recording"];
  deps_.recorder.watch_recording_state([this](const Json& s) { show_recording_state(s); });
}

DesktopWebApi::~DesktopWebApi() {
  deps_.recorder.watch_recording_state({});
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
  std::lock_guard g(shown_state_mu_);
  window_.store(window);
  show_recording_state_locked();
}

void DesktopWebApi::set_tray(DesktopTray* tray) {
  std::lock_guard g(shown_state_mu_);
  tray_.store(tray);
  show_recording_state_locked();
}

void DesktopWebApi::show_recording_state(const Json& recording) {
  std::lock_guard g(shown_state_mu_);
  shown_state_ = recording;
  show_recording_state_locked();
}

void DesktopWebApi::show_recording_state_locked() {
  const std::string state = shown_state_.value("state", "");
  const std::string text = shown_state_.value("text", "");
  const std::string short_text = shown_state_.value("short_text", "");
  if (DesktopTray* tray = tray_.load()) {
    const TrayState tray_state = state == "recording" ? TrayState::Recording
                                 : state == "paused"  ? TrayState::Paused
                                                      : TrayState::Problem;
    try {
      tray->show_state(tray_state, text);
    } catch (...) {
      // The tray keeps its last picture; the page still shows the state.
    }
  }
  if (DesktopWindow* window = window_.load()) {
    try {
      window->set_title(std::string(APP_NAME) + " - " + short_text);
    } catch (...) {
    }
  }
}

Json DesktopWebApi::get_privacy_state() {
  deps_.recorder.note_signed_in(deps_.cloud.is_logged_in());
  Json out = deps_.recorder.privacy_state();
  out["ok"] = true;
  return out;
}

Json DesktopWebApi::set_pause(const Json& payload) {
  const auto duration = payload.is_object() ? payload.find("duration") : payload.end();
  if (!payload.is_object() || duration == payload.end() || !duration->is_string()) {
    return Json{{"ok", false},
                {"message", "请选择暂停时长（15m、1h、tomorrow、until_resumed 或 off）"}};
  }
  Json out;
  try {
    out = deps_.recorder.set_pause(duration->get<std::string>());
  } catch (const std::invalid_argument& e) {
    return Json{{"ok", false}, {"message", e.what()}};
  }
  out["ok"] = true;
  const Json& pause = out["pause"];
  out["message"] = !pause.value("paused", false) ? std::string("已恢复记录")
                   : pause["until_text"].get<std::string>().empty()
                       ? std::string("已暂停记录")
                       : "已暂停记录，至 " + pause["until_text"].get<std::string>() + " 自动恢复";
  return out;
}

void DesktopWebApi::pause_recording(const std::string& duration) {
  try {
    deps_.recorder.set_pause(duration);
  } catch (const std::exception& e) {
    deps_.recorder.queue_status(std::string("暂停记录失败：") + e.what());
  }
}

void DesktopWebApi::resume_recording() {
  deps_.recorder.set_pause("off");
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
