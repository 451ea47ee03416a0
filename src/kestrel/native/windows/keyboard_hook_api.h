#pragma once
// The few Win32 keyboard-hook calls the Return-key listener makes, as our own small
// interface: the Windows build supplies the real user32 calls, tests supply fakes that
// deliver key events through the installed hook procedure.
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::windows {

inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr uintptr_t WM_KEYDOWN = 0x0100;
inline constexpr uintptr_t WM_KEYUP = 0x0101;
inline constexpr uintptr_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uintptr_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t VK_RETURN = 13;
inline constexpr unsigned PM_REMOVE = 1;
// KBDLLHOOKSTRUCT.flags bit set for keys of the extended block (keypad Enter).
inline constexpr uint32_t LLKHF_EXTENDED = 0x01;

// Win32 KBDLLHOOKSTRUCT.
struct KbdLlHookStruct {
  uint32_t vkCode = 0;
  uint32_t scanCode = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};

// Win32 MSG, reduced to what the pump passes along.
struct Msg {
  uintptr_t hwnd = 0;
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

using HookHandle = uintptr_t;  // 0 = no hook
// LowLevelKeyboardProc(nCode, wParam, lParam) with lParam seen as the hook structure.
using KeyboardHookProc =
    std::function<intptr_t(int code, uintptr_t message, const KbdLlHookStruct* info)>;

// A global keyboard hook library that calls back by key name (the "keyboard" facility).
class KeyboardHookFacility {
 public:
  virtual ~KeyboardHookFacility() = default;
  // Registers a callback for presses of the named key. Throws on failure.
  virtual void on_press_key(const std::string& key_name, std::function<void()> callback) = 0;
  // Removes every hook this facility installed. Throws on failure.
  virtual void unhook_all() = 0;
};

class User32KeyboardApi {
 public:
  virtual ~User32KeyboardApi() = default;
  // Loads the hook facility; nullptr when it is not available. May throw.
  virtual KeyboardHookFacility* load_keyboard_facility() = 0;
  // SetWindowsHookExW(id_hook, proc, GetModuleHandleW(nullptr), 0); 0 on failure.
  virtual HookHandle set_windows_hook_ex(int id_hook, KeyboardHookProc proc) = 0;
  virtual unsigned long get_last_error() = 0;
  // PeekMessageW(&msg, nullptr, 0, 0, remove): true when a message was taken. The hook
  // procedure runs inside this call, on the calling thread.
  virtual bool peek_message(Msg& msg, unsigned remove) = 0;
  virtual void translate_message(const Msg& msg) = 0;
  virtual void dispatch_message(const Msg& msg) = 0;
  virtual bool unhook_windows_hook_ex(HookHandle hook) = 0;
  // CallNextHookEx(nullptr, code, message, info).
  virtual intptr_t call_next_hook_ex(int code, uintptr_t message, const KbdLlHookStruct* info) = 0;
};

}  // namespace kestrel::windows
