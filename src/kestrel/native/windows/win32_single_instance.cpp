#include "kestrel/native/windows/win32_single_instance.h"

#include <windows.h>

#include <future>
#include <thread>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_wide;

constexpr const wchar_t* kWindowClass = L"KestrelSingleInstanceWindow";

// The message a later copy posts; registered by name so both copies agree on its number.
UINT activate_message() {
  static const UINT message = RegisterWindowMessageW(L"KestrelSingleInstanceActivate");
  return message;
}

// The window's name: the mutex name without its namespace prefix.
std::wstring window_name_for(const std::string& mutex_name) {
  std::wstring name = to_wide(mutex_name);
  const size_t slash = name.find(L'\\');
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

struct Listener {
  std::function<void()> on_activate;
};

LRESULT CALLBACK listener_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* listener = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (listener && message == activate_message() && activate_message() != 0) {
    try {
      if (listener->on_activate) listener->on_activate();
    } catch (...) {
      // A failure to show the window must not end the listener.
    }
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class Win32SingleInstance final : public SingleInstance {
 public:
  explicit Win32SingleInstance(std::string mutex_name)
      : mutex_name_(std::move(mutex_name)), window_name_(window_name_for(mutex_name_)) {}

  ~Win32SingleInstance() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    if (mutex_) CloseHandle(mutex_);
  }

  InstanceClaim claim(std::function<void()> on_activate) override {
    mutex_ = CreateMutexW(nullptr, FALSE, to_wide(mutex_name_).c_str());
    const DWORD error = GetLastError();
    if (!mutex_) return InstanceClaim::Unknown;
    if (error == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex_);
      mutex_ = nullptr;
      // The first copy may still be starting: give its window a moment to appear.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (HWND first = FindWindowW(kWindowClass, window_name_.c_str())) {
          // Lets the first copy bring its window to the front.
          DWORD first_process = 0;
          GetWindowThreadProcessId(first, &first_process);
          AllowSetForegroundWindow(first_process);
          PostMessageW(first, activate_message(), 0, 0);
          break;
        }
        Sleep(100);
      }
      return InstanceClaim::AlreadyRunning;
    }
    listener_.on_activate = std::move(on_activate);
    std::promise<HWND> created;
    auto window = created.get_future();
    thread_ = std::thread([this, &created] { listen(created); });
    window_ = window.get();
    // Without the window a later copy only learns that this one runs; still the first.
    return InstanceClaim::First;
  }

  std::string mechanism() const override { return "Windows mutex " + mutex_name_; }

 private:
  void listen(std::promise<HWND>& created) {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = listener_procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kWindowClass;
      RegisterClassExW(&wc);
    });
    // A hidden top-level window: FindWindowW does not see message-only windows.
    HWND window = CreateWindowExW(0, kWindowClass, window_name_.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), &listener_);
    created.set_value(window);
    if (!window) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::string mutex_name_;
  std::wstring window_name_;
  HANDLE mutex_ = nullptr;
  Listener listener_;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_win32_single_instance(std::string mutex_name) {
  return std::make_unique<Win32SingleInstance>(std::move(mutex_name));
}

}  // namespace kestrel
