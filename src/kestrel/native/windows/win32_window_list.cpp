#include "kestrel/native/windows/win32_window_list.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_utf8;

constexpr DWORD kDwmExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS
constexpr DWORD kDwmCloaked = 14;             // DWMWA_CLOAKED

// dwmapi is looked up when first needed, so the program runs where it is missing.
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
DwmGetWindowAttributeFn dwm_get_window_attribute() {
  static const DwmGetWindowAttributeFn f = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return dwm ? reinterpret_cast<DwmGetWindowAttributeFn>(
                     reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")))
               : nullptr;
  }();
  return f;
}

std::wstring executable_path(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  return ok ? std::wstring(path, size) : std::wstring();
}

class Win32WindowList final : public WindowList {
 public:
  WindowListAbilities abilities() const override { return {true, true, true, true}; }

  std::vector<NativeWindow> windows() override {
    std::vector<HWND> handles;  // top of the stack first
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    const HWND foreground = GetForegroundWindow();
    const auto dwm = dwm_get_window_attribute();
    std::map<DWORD, std::pair<std::string, std::string>> names;  // per process: instance, app id
    std::vector<NativeWindow> result;
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
      const HWND window = *it;
      if (!IsWindowVisible(window)) continue;
      NativeWindow w;
      RECT rect{};
      if (!dwm || dwm(window, kDwmExtendedFrameBounds, &rect, sizeof rect) != S_OK) {
        if (!GetWindowRect(window, &rect)) continue;  // gone meanwhile
      }
      w.left = rect.left;
      w.top = rect.top;
      w.width = rect.right - rect.left;
      w.height = rect.bottom - rect.top;
      DWORD cloaked = 0;
      const bool is_cloaked =
          dwm && dwm(window, kDwmCloaked, &cloaked, sizeof cloaked) == S_OK && cloaked != 0;
      w.visible = !IsIconic(window) && !is_cloaked && w.width > 0 && w.height > 0;
      w.focused = window == foreground;
      wchar_t text[512];
      const int title_length = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
      w.title = to_utf8(std::wstring_view(text, std::max(title_length, 0)));
      const int class_length = GetClassNameW(window, text, static_cast<int>(std::size(text)));
      w.class_name = to_utf8(std::wstring_view(text, std::max(class_length, 0)));
      DWORD process_id = 0;
      GetWindowThreadProcessId(window, &process_id);
      auto known = names.find(process_id);
      if (known == names.end()) {
        const std::wstring path = executable_path(process_id);
        const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
        std::wstring stem = file;
        if (stem.size() > 4 && _wcsicmp(stem.c_str() + stem.size() - 4, L".exe") == 0) {
          stem.resize(stem.size() - 4);
        }
        known = names.emplace(process_id, std::make_pair(to_utf8(stem), to_utf8(file))).first;
      }
      w.instance = known->second.first;
      w.app_id = known->second.second;
      result.push_back(std::move(w));
    }
    return result;
  }
};

}  // namespace

std::unique_ptr<WindowList> make_win32_window_list() {
  return std::make_unique<Win32WindowList>();
}

}  // namespace kestrel
