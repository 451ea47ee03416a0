/*
 * Opens a URL in the user's browser on Linux and builds the browser-hosted main window. open()
 * asks xdg-settings for the default browser; when it names a Chromium-family browser whose program
 * is found, the page opens as an app window with --app=URL, otherwise through xdg-open. All
 * process work goes through the injected ProcessRunner. make_linux_browser_webview wires this
 * opener to a POSIX runner and a GLib main loop.
 */
#include "kestrel/native/linux/xdg_browser_opener.h"

#include <glib.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/native/browser/browser_webview.h"
#include "kestrel/native/linux/glib_main_loop.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace {

struct AppWindowBrowser {
  // Matched as a substring of the trimmed answer, so "chromium-browser.desktop" matches
  // "chromium".
  std::string_view desktop_id_part;  // in the default browser's desktop file name
  // Tried in order; the first one program_exists finds is run.
  std::vector<std::string> programs;
};

// Browsers that open a page as an app window with --app=URL.
const std::array<AppWindowBrowser, 4>& app_window_browsers() {
  static const std::array<AppWindowBrowser, 4> browsers{{
      {"chromium", {"chromium", "chromium-browser"}},
      {"google-chrome", {"google-chrome", "google-chrome-stable"}},
      {"microsoft-edge", {"microsoft-edge", "microsoft-edge-stable"}},
      {"brave", {"brave-browser", "brave"}},
  }};
  return browsers;
}

class XdgBrowserOpener final : public BrowserOpener {
 public:
  explicit XdgBrowserOpener(std::unique_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}

  void open(const std::string& url) override {
    std::vector<std::string> argv{"xdg-open", url};
    // The app-window program replaces xdg-open only when one is found.
    if (auto program = app_window_program()) argv = {*program, "--app=" + url};
    std::string error;
    if (!runner_->spawn_detached(argv, &error)) {
      // The address holds the page's secret: only the program's name goes into the message.
      throw std::runtime_error("无法打开浏览器（" + argv.front() + "）：" + error);
    }
  }

 private:
  std::optional<std::string> app_window_program() {
    const ProcessResult answer =
        runner_->run({"xdg-settings", "get", "default-web-browser"}, std::chrono::seconds(5));
    // A query that did not start, failed or exited nonzero within the five seconds falls back to
    // xdg-open.
    if (!answer.started || answer.exit_code != 0) return std::nullopt;
    const std::string desktop_id = py_strip(answer.out);
    // The table's order decides which entry wins when several substrings match.
    for (const auto& browser : app_window_browsers()) {
      if (desktop_id.find(browser.desktop_id_part) == std::string::npos) continue;
      for (const auto& program : browser.programs) {
        if (runner_->program_exists(program)) return program;
      }
    }
    return std::nullopt;
  }

  std::unique_ptr<ProcessRunner> runner_;
};

}  // namespace

std::unique_ptr<BrowserOpener> make_xdg_browser_opener(std::unique_ptr<ProcessRunner> runner) {
  return std::make_unique<XdgBrowserOpener>(std::move(runner));
}

std::unique_ptr<WebviewFacility> make_linux_browser_webview(
    const std::filesystem::path& program_root) {
  BrowserWebviewOptions options;
  options.program_root = program_root;
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // An unset or empty Downloads directory falls back to the home directory.
  options.save_dir = downloads && *downloads ? std::filesystem::path(downloads)
                                             : std::filesystem::path(g_get_home_dir());
  return std::make_unique<BrowserWebview>(std::move(options),
                                          make_xdg_browser_opener(make_posix_process_runner()),
                                          make_glib_main_loop(true));
}

}  // namespace kestrel
