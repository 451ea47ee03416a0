#pragma once
// The main window on Linux: a GTK 3 window with a WebKitGTK view. It serves the built
// web UI through the app:// scheme, connects the page's bridge, hides instead of
// closing, and can be driven by WebKitWebDriver (--automation).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kestrel/native/webview.h"
#include "kestrel/native/window.h"

namespace kestrel {

struct GtkWebviewOptions {
  std::filesystem::path program_root;                  // relative page addresses resolve here
  std::filesystem::path icon_file;                     // window icon, when it exists
  bool automation = false;                             // WebKitWebDriver may take control
  std::string application_name = "Kestrel_Assistant";  // the driver's browserName
  // How long the window stays hidden before its page's web process is given back.
  std::chrono::milliseconds hibernate_after{5000};
};

// Runs `work` on the GTK main thread: at once when called there, otherwise queued.
void run_on_ui_thread(std::function<void()> work);
// Queues `work` for the GTK main thread's next turn, also when called there.
void post_to_ui_thread(std::function<void()> work);
bool on_ui_thread();

class GtkWebview final : public WebviewFacility, public DesktopWindow {
 public:
  explicit GtkWebview(GtkWebviewOptions options);
  ~GtkWebview() override;

  std::optional<std::string> load_error() override;
  DesktopWindow& create_window(const WindowSetup& setup, ScriptBridge& bridge) override;
  void set_closing_handler(std::function<bool()> handler) override;
  LoopEnd run() override;
  std::pair<int, int> work_area_at_pointer() override;

  void show() override;
  void hide() override;
  void restore() override;
  void minimize() override;
  void destroy() override;
  void evaluate_js(const std::string& script) override;
  void set_title(const std::string& title) override;
  void hide_later(std::chrono::milliseconds delay) override;
  std::optional<std::string> save_file_dialog(const std::string& suggested_name) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether this machine offers a GPU to render with (a DRM render node).
bool has_gpu_render_node();

}  // namespace kestrel
