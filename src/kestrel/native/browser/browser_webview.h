#pragma once
// The main window shown by the user's own browser: the program serves the built web UI
// and the page's bridge on loopback (see bridge_server.h) and opens the page through the
// system's opener. A browser's tab cannot be hidden or asked before closing, so hiding
// leaves it as it is and a closed tab simply comes back on the next show.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/native/browser/bridge_server.h"
#include "kestrel/native/browser/main_loop.h"
#include "kestrel/native/browser_opener.h"
#include "kestrel/native/webview.h"
#include "kestrel/native/window.h"

namespace kestrel {

struct BrowserWebviewOptions {
  std::filesystem::path program_root;  // relative page addresses resolve here
  // A browser page has no native save dialog: files the user saves go to this folder
  // (the Downloads folder), under the suggested name made unique.
  std::filesystem::path save_dir;
  // After opening the page, how long a show waits for it to connect before opening
  // another one (a browser can take seconds to start).
  std::chrono::milliseconds reopen_after{15000};
  BridgeServerOptions server;  // web_root and secret are filled in by create_window
};

class BrowserWebview final : public WebviewFacility, public DesktopWindow {
 public:
  BrowserWebview(BrowserWebviewOptions options, std::unique_ptr<BrowserOpener> opener,
                 std::unique_ptr<MainThreadLoop> loop);
  ~BrowserWebview() override;

  std::optional<std::string> load_error() override;
  DesktopWindow& create_window(const WindowSetup& setup, ScriptBridge& bridge) override;
  void set_closing_handler(std::function<bool()> handler) override;
  LoopEnd run() override;

  void show() override;
  void hide() override {}
  void restore() override { show(); }
  void minimize() override {}
  void destroy() override;
  void set_title(const std::string& title) override;
  void evaluate_js(const std::string& script) override;
  void hide_later(std::chrono::milliseconds) override {}
  std::optional<std::string> save_file_dialog(const std::string& suggested_name) override;

  // The server's port once the window exists (tests); 0 before.
  int port() const;

 private:
  void open_page();

  BrowserWebviewOptions options_;
  std::unique_ptr<BrowserOpener> opener_;
  std::unique_ptr<MainThreadLoop> loop_;
  std::unique_ptr<BridgeServer> server_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> opened_at_;
  bool destroyed_ = false;
};

// A path in `folder` for `name` that names no file yet: "name", "name (2)", ... keeping
// the extension; only the last component of `name` counts.
std::filesystem::path unused_file_name(const std::filesystem::path& folder,
                                       const std::string& name);

}  // namespace kestrel
