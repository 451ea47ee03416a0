#pragma once
// Watches the whole desktop's keyboard and calls a trigger for every press of Return or
// keypad Enter, so the recorder can take a screenshot at once. It only observes: every
// key event goes on to the focused application unchanged.
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/native/macos/quartz_event_api.h"
#include "kestrel/native/os.h"
#include "kestrel/native/raw_key_events.h"
#include "kestrel/native/windows/keyboard_hook_api.h"
#include "kestrel/util/stop_event.h"

namespace kestrel {

inline constexpr std::array<int64_t, 2> MAC_RETURN_KEYCODES{36, 76};

inline constexpr const char* kReturnKeyUnsupportedLine =
    "回车键监听未启用：当前平台不支持全局键盘监听";
inline constexpr const char* kReturnKeyEnabledLine = "回车键监听已启用：按 Enter 会立即截图记录";
inline constexpr const char* kReturnKeyAccessibilityLine =
    "回车键监听未启用：请在系统设置 > 隐私与安全性 > 辅助功能 中允许本软件";

// The system facilities the listener may use; the one matching `os` must be given.
struct KeyListenerPlatform {
  Os os = host_os();
  windows::User32KeyboardApi* user32 = nullptr;
  macos::QuartzEventApi* quartz = nullptr;
  RawKeyEventSource* raw_keys = nullptr;  // Linux (X11: XInput 2)
  // Linux without raw keys: why this session offers none (Wayland lets no ordinary
  // program observe the keyboard of other clients); added to the unsupported line.
  std::string unsupported_reason{};
};

class GlobalReturnKeyListener {
 public:
  using Trigger = std::function<void()>;
  using StatusSink = std::function<void(const std::string&)>;

  GlobalReturnKeyListener(Trigger trigger, StatusSink status, StopEvent& stop,
                          KeyListenerPlatform platform = {});
  // Waits for the listener thread; the owner sets the stop event first.
  ~GlobalReturnKeyListener();
  GlobalReturnKeyListener(const GlobalReturnKeyListener&) = delete;
  GlobalReturnKeyListener& operator=(const GlobalReturnKeyListener&) = delete;

  // macOS, Windows and Linux: starts the listener thread (on Linux it posts the
  // unsupported line itself when the session has no raw key stream). Elsewhere: posts the
  // unsupported-system line on the caller's thread and starts nothing. Called once.
  void start();
  // Waits until the listener thread (if any) has ended.
  void join();

 private:
  void run_windows();
  bool run_windows_facility();
  void run_windows_raw_hook();
  intptr_t hook_procedure(int code, uintptr_t message, const windows::KbdLlHookStruct* info);
  void run_macos();
  macos::CGEventRef tap_callback(macos::CGEventType type, macos::CGEventRef event);
  void run_linux();

  Trigger trigger_;
  StatusSink status_;
  StopEvent& stop_;
  KeyListenerPlatform platform_;
  std::vector<std::thread> threads_;

  // Windows raw hook: the procedure stays referenced while the hook is installed.
  windows::KeyboardHookProc hook_proc_;
  windows::HookHandle hook_handle_ = 0;
  // Return keys (virtual key, extended flag) currently held down; a key-down for one of
  // them is the keyboard's auto-repeat, not a new press. Touched on the pump thread only.
  std::set<std::pair<uint32_t, bool>> held_returns_;
  // Linux: Return keycodes currently held down, on the listener thread only.
  std::set<uint32_t> held_raw_returns_;
  // macOS: the tap callback stays referenced while the tap exists.
  macos::EventTapCallback tap_callback_;
};

}  // namespace kestrel
