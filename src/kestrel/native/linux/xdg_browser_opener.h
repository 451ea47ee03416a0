#pragma once
// The browser opener on Linux: Chromium-family default browsers get an app window
// (--app=URL); any other default browser gets the address through xdg-open.
#include <filesystem>
#include <memory>

#include "kestrel/native/browser_opener.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/native/webview.h"

namespace kestrel {

std::unique_ptr<BrowserOpener> make_xdg_browser_opener(std::unique_ptr<ProcessRunner> runner);

// The browser-hosted main window with this opener and the GLib loop; files the user saves
// go to the Downloads folder.
std::unique_ptr<WebviewFacility> make_linux_browser_webview(
    const std::filesystem::path& program_root);

}  // namespace kestrel
