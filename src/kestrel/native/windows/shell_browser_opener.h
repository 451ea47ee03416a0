#pragma once
// The browser opener on Windows: a Chromium-family default browser (Edge, Chrome, Brave)
// gets an app window (--app=URL); any other gets the address through ShellExecuteW.
#include <filesystem>
#include <memory>

#include "kestrel/native/browser_opener.h"
#include "kestrel/native/webview.h"

namespace kestrel {

std::unique_ptr<BrowserOpener> make_shell_browser_opener();

// The browser-hosted main window with this opener and the portable waiting loop; files the
// user saves go to the Downloads known folder.
std::unique_ptr<WebviewFacility> make_windows_browser_webview(
    const std::filesystem::path& program_root);

}  // namespace kestrel
