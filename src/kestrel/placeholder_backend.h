#pragma once
// A backend with the window behaviour of the desktop API (show, hide on close, quit) and
// no recorder: every other operation answers "未实现". Used until the program wires the
// recorder and the desktop API, and by tests of the shell.
#include <atomic>
#include <functional>
#include <mutex>

#include "kestrel/desktop_backend.h"

namespace kestrel {

class PlaceholderBackend : public DesktopBackend {
 public:
  explicit PlaceholderBackend(std::function<void(const std::string&)> status = {});

  void start_background() override {}
  void shutdown() override {}
  Json dispatch(const std::string& method, const Json& args) override;
  bool has_operation(std::string_view name) const override;
  void set_window(DesktopWindow* window) override;
  void set_tray(DesktopTray* tray) override;
  bool handle_window_closing() override;
  void allow_window_close() override { allow_close_ = true; }
  void show_window() override;
  void quit_app() override;
  void queue_status(const std::string& line) override;

 private:
  std::function<void(const std::string&)> status_;
  std::mutex mu_;
  DesktopWindow* window_ = nullptr;
  DesktopTray* tray_ = nullptr;
  std::atomic<bool> allow_close_{false};
};

}  // namespace kestrel
