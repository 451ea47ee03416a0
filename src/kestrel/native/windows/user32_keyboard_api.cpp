#include "kestrel/native/windows/user32_keyboard_api.h"

// After the interface: its constants share names (and values) with windows.h macros.
#include <windows.h>

namespace kestrel::windows {
namespace {

// The system calls a low-level hook procedure with no context of ours, always on the
// installing thread: that thread keeps the caller's procedure, and the event being
// handled so that CallNextHookEx passes the system's own record on.
struct ThreadHook {
  HHOOK hook = nullptr;
  KeyboardHookProc proc;
  const KbdLlHookStruct* current = nullptr;  // our copy of the event being handled
  LPARAM current_lparam = 0;                 // the system's record of it
  MSG last_message{};                        // the full MSG behind the last Msg handed out
};
thread_local ThreadHook t_hook;

LRESULT CALLBACK low_level_keyboard(int code, WPARAM wparam, LPARAM lparam) {
  ThreadHook& h = t_hook;
  if (!h.proc || code < 0 || !lparam) return CallNextHookEx(nullptr, code, wparam, lparam);
  const auto* system = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
  KbdLlHookStruct info{system->vkCode, system->scanCode, system->flags, system->time,
                       static_cast<uintptr_t>(system->dwExtraInfo)};
  const KbdLlHookStruct* outer = h.current;
  const LPARAM outer_lparam = h.current_lparam;
  h.current = &info;
  h.current_lparam = lparam;
  LRESULT result;
  try {
    // A copy: the procedure may remove the hook (and with it the stored procedure).
    const KeyboardHookProc proc = h.proc;
    result = static_cast<LRESULT>(proc(code, static_cast<uintptr_t>(wparam), &info));
  } catch (...) {
    // Whatever went wrong on our side, the key goes on to the application.
    result = CallNextHookEx(nullptr, code, wparam, lparam);
  }
  h.current = outer;
  h.current_lparam = outer_lparam;
  return result;
}

MSG full_message(const Msg& msg) {
  const MSG& last = t_hook.last_message;
  if (reinterpret_cast<uintptr_t>(last.hwnd) == msg.hwnd && last.message == msg.message &&
      static_cast<uintptr_t>(last.wParam) == msg.wParam &&
      static_cast<intptr_t>(last.lParam) == msg.lParam) {
    return last;
  }
  MSG m{};
  m.hwnd = reinterpret_cast<HWND>(msg.hwnd);
  m.message = msg.message;
  m.wParam = static_cast<WPARAM>(msg.wParam);
  m.lParam = static_cast<LPARAM>(msg.lParam);
  return m;
}

class User32Keyboard final : public User32KeyboardApi {
 public:
  KeyboardHookFacility* load_keyboard_facility() override { return nullptr; }

  HookHandle set_windows_hook_ex(int id_hook, KeyboardHookProc proc) override {
    if (t_hook.hook) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return 0;
    }
    if (id_hook != WH_KEYBOARD_LL || !proc) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    t_hook.proc = std::move(proc);
    const HHOOK hook =
        SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard, GetModuleHandleW(nullptr), 0);
    if (!hook) {
      const DWORD error = GetLastError();
      t_hook.proc = nullptr;
      SetLastError(error);
      return 0;
    }
    t_hook.hook = hook;
    return reinterpret_cast<HookHandle>(hook);
  }

  unsigned long get_last_error() override { return GetLastError(); }

  bool peek_message(Msg& msg, unsigned remove) override {
    MSG m{};
    if (!PeekMessageW(&m, nullptr, 0, 0, remove)) return false;
    t_hook.last_message = m;
    msg.hwnd = reinterpret_cast<uintptr_t>(m.hwnd);
    msg.message = m.message;
    msg.wParam = static_cast<uintptr_t>(m.wParam);
    msg.lParam = static_cast<intptr_t>(m.lParam);
    return true;
  }

  void translate_message(const Msg& msg) override {
    const MSG m = full_message(msg);
    TranslateMessage(&m);
  }

  void dispatch_message(const Msg& msg) override {
    const MSG m = full_message(msg);
    DispatchMessageW(&m);
  }

  bool unhook_windows_hook_ex(HookHandle hook) override {
    const bool ok = UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook)) != FALSE;
    if (ok && reinterpret_cast<HHOOK>(hook) == t_hook.hook) {
      t_hook.hook = nullptr;
      t_hook.proc = nullptr;
    }
    return ok;
  }

  intptr_t call_next_hook_ex(int code, uintptr_t message, const KbdLlHookStruct* info) override {
    if (info && info == t_hook.current) {
      return CallNextHookEx(nullptr, code, static_cast<WPARAM>(message), t_hook.current_lparam);
    }
    // A record of the caller's own: passed on as the system's type.
    KBDLLHOOKSTRUCT system{};
    if (info) {
      system.vkCode = info->vkCode;
      system.scanCode = info->scanCode;
      system.flags = info->flags;
      system.time = info->time;
      system.dwExtraInfo = static_cast<ULONG_PTR>(info->dwExtraInfo);
    }
    return CallNextHookEx(nullptr, code, static_cast<WPARAM>(message),
                          info ? reinterpret_cast<LPARAM>(&system) : 0);
  }
};

}  // namespace

std::unique_ptr<User32KeyboardApi> make_user32_keyboard_api() {
  return std::make_unique<User32Keyboard>();
}

}  // namespace kestrel::windows
