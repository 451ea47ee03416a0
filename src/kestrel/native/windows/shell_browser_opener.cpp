// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
// clang-format on

#include "kestrel/native/windows/shell_browser_opener.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrel/native/browser/browser_webview.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

// Browsers that open a page as an app window with --app=URL, by executable name.
constexpr std::array<const wchar_t*, 4> kAppWindowBrowsers = {L"msedge.exe", L"chrome.exe",
                                                              L"brave.exe", L"chromium.exe"};

// The executable that opens http addresses for this user, when it is an app-window browser.
std::optional<std::wstring> app_window_browser() {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(exe.size());
  if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L"http", L"open", exe.data(), &size) !=
      S_OK) {
    return std::nullopt;
  }
  exe.resize(size > 0 ? size - 1 : 0);
  std::wstring name = std::filesystem::path(exe).filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  for (const wchar_t* browser : kAppWindowBrowsers) {
    if (name == browser) return exe;
  }
  return std::nullopt;
}

class ShellBrowserOpener final : public BrowserOpener {
 public:
  void open(const std::string& url) override {
    const std::wstring address = windows::to_wide(url);
    HINSTANCE result = nullptr;
    if (auto browser = app_window_browser()) {
      const std::wstring argument = L"--app=" + address;
      result = ShellExecuteW(nullptr, L"open", browser->c_str(), argument.c_str(), nullptr,
                             SW_SHOWNORMAL);
    } else {
      result = ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // Values up to 32 are errors. The address holds the page's secret: it stays out.
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
      throw std::runtime_error("无法打开浏览器（ShellExecuteW 错误 " +
                               std::to_string(reinterpret_cast<INT_PTR>(result)) + "）");
    }
  }
};

std::filesystem::path downloads_folder() {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::unique_ptr<BrowserOpener> make_shell_browser_opener() {
  return std::make_unique<ShellBrowserOpener>();
}

std::unique_ptr<WebviewFacility> make_windows_browser_webview(
    const std::filesystem::path& program_root) {
  BrowserWebviewOptions options;
  options.program_root = program_root;
  options.save_dir = downloads_folder();
  return std::make_unique<BrowserWebview>(std::move(options), make_shell_browser_opener(),
                                          make_waiting_main_loop());
}

}  // namespace kestrel
