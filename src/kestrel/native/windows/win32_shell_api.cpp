#include "kestrel/native/windows/win32_shell_api.h"

#include <windows.h>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_wide;

// The DPI functions came with later Windows versions; each is looked up when called so
// the program still starts where one is missing.
template <typename Function>
Function find_function(const wchar_t* module_name, const char* name, bool load) {
  HMODULE module = GetModuleHandleW(module_name);
  if (!module && load) module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class Win32ShellApi final : public WindowsShellApi {
 public:
  std::uint32_t create_mutex(const std::string& name) override {
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, to_wide(name).c_str());
    const DWORD error = GetLastError();
    (void)mutex;  // deliberately never closed: the process holds the claim until it ends
    return error;
  }

  std::optional<std::uintptr_t> find_window(const std::string& title) override {
    const HWND window = FindWindowW(nullptr, to_wide(title).c_str());
    if (!window) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(window);
  }

  void show_window(std::uintptr_t window, int command) override {
    ShowWindow(reinterpret_cast<HWND>(window), command);
  }

  void set_foreground_window(std::uintptr_t window) override {
    SetForegroundWindow(reinterpret_cast<HWND>(window));
  }

  std::optional<bool> set_process_dpi_awareness_context(std::intptr_t context) override {
    using Function = BOOL(WINAPI*)(HANDLE);
    const auto f = find_function<Function>(L"user32.dll", "SetProcessDpiAwarenessContext", true);
    if (!f) return std::nullopt;
    return f(reinterpret_cast<HANDLE>(context)) != FALSE;
  }

  std::optional<bool> set_process_dpi_awareness(int awareness) override {
    using Function = HRESULT(WINAPI*)(int);
    const auto f = find_function<Function>(L"shcore.dll", "SetProcessDpiAwareness", true);
    if (!f) return std::nullopt;
    return f(awareness) == S_OK;
  }

  std::optional<bool> set_process_dpi_aware() override {
    using Function = BOOL(WINAPI*)();
    const auto f = find_function<Function>(L"user32.dll", "SetProcessDPIAware", true);
    if (!f) return std::nullopt;
    return f() != FALSE;
  }

  int get_system_metrics(int index) override { return GetSystemMetrics(index); }
};

}  // namespace

std::unique_ptr<WindowsShellApi> make_win32_shell_api() {
  return std::make_unique<Win32ShellApi>();
}

}  // namespace kestrel
