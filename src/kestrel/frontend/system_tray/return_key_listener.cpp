#include "kestrel/frontend/system_tray/return_key_listener.h"

#include <algorithm>
#include <chrono>

#include "kestrel/util/error_text.h"

namespace kestrel {

GlobalReturnKeyListener::GlobalReturnKeyListener(Trigger trigger, StatusSink status,
                                                 StopEvent& stop, KeyListenerPlatform platform)
    : trigger_(std::move(trigger)), status_(std::move(status)), stop_(stop), platform_(platform) {}

GlobalReturnKeyListener::~GlobalReturnKeyListener() {
  join();
}

void GlobalReturnKeyListener::join() {
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void GlobalReturnKeyListener::start() {
  if (platform_.os == Os::MacOS && platform_.quartz) {
    threads_.emplace_back([this] { run_macos(); });
  } else if (platform_.os == Os::Windows && platform_.user32) {
    threads_.emplace_back([this] { run_windows(); });
  } else if (platform_.os == Os::Linux && platform_.raw_keys) {
    threads_.emplace_back([this] { run_linux(); });
  } else if (!platform_.unsupported_reason.empty()) {
    status_(std::string(kReturnKeyUnsupportedLine) + "（" + platform_.unsupported_reason + "）");
  } else {
    status_(kReturnKeyUnsupportedLine);
  }
}

// ---- Windows ----

void GlobalReturnKeyListener::run_windows() {
  if (run_windows_facility()) return;
  run_windows_raw_hook();
}

bool GlobalReturnKeyListener::run_windows_facility() {
  windows::KeyboardHookFacility* facility = nullptr;
  try {
    facility = platform_.user32->load_keyboard_facility();
    if (!facility) return false;
    facility->on_press_key("enter", [this] {
      if (!stop_.is_set()) trigger_();
    });
    status_(kReturnKeyEnabledLine);
    while (!stop_.wait_for(std::chrono::hours(24))) {
    }
    facility->unhook_all();
    return true;
  } catch (...) {
    // The facility is optional; the raw hook below gives the same service.
    return false;
  }
}

void GlobalReturnKeyListener::run_windows_raw_hook() {
  auto& api = *platform_.user32;
  try {
    hook_proc_ = [this](int code, uintptr_t message, const windows::KbdLlHookStruct* info) {
      return hook_procedure(code, message, info);
    };
    hook_handle_ = api.set_windows_hook_ex(windows::WH_KEYBOARD_LL, hook_proc_);
    if (!hook_handle_) {
      unsigned long code = api.get_last_error();
      hook_proc_ = nullptr;
      status_("回车键监听未启用：无法安装键盘钩子（错误码 " + std::to_string(code) + "）");
      return;
    }
    status_(kReturnKeyEnabledLine);
    windows::Msg msg;
    while (!stop_.is_set()) {
      if (api.peek_message(msg, windows::PM_REMOVE)) {
        api.translate_message(msg);
        api.dispatch_message(msg);
      } else {
        // The stop event ends this pause at once.
        stop_.wait_for(std::chrono::milliseconds(10));
      }
    }
    api.unhook_windows_hook_ex(hook_handle_);
    hook_handle_ = 0;
    hook_proc_ = nullptr;
  } catch (...) {
    status_("回车键监听未启用：" + current_error_text());
  }
}

intptr_t GlobalReturnKeyListener::hook_procedure(int code, uintptr_t message,
                                                 const windows::KbdLlHookStruct* info) {
  if (code >= 0 && info && info->vkCode == windows::VK_RETURN) {
    auto key = std::make_pair(info->vkCode, (info->flags & windows::LLKHF_EXTENDED) != 0);
    if (message == windows::WM_KEYDOWN || message == windows::WM_SYSKEYDOWN) {
      // The hook sees a fresh key-down for every auto-repeat of a held key; only the
      // first one after the key went down counts. Alt+Return (system key-down) is noted
      // as held but never triggers.
      bool repeat = !held_returns_.insert(key).second;
      if (message == windows::WM_KEYDOWN && !repeat && !stop_.is_set()) trigger_();
    } else if (message == windows::WM_KEYUP || message == windows::WM_SYSKEYUP) {
      held_returns_.erase(key);
    }
  }
  return platform_.user32->call_next_hook_ex(code, message, info);
}

// ---- macOS ----

void GlobalReturnKeyListener::run_macos() {
  auto& api = *platform_.quartz;
  try {
    try {
      api.load();
    } catch (const std::exception& e) {
      status_(std::string("回车键监听未启用：缺少 Quartz 接口（") + e.what() + "）");
      return;
    }
    tap_callback_ = [this](void*, macos::CGEventType type, macos::CGEventRef event, void*) {
      return tap_callback(type, event);
    };
    macos::CFMachPortRef tap = api.event_tap_create(
        macos::kCGSessionEventTap, macos::kCGHeadInsertEventTap, macos::kCGEventTapOptionListenOnly,
        uint64_t{1} << macos::kCGEventKeyDown, tap_callback_, nullptr);
    if (!tap) {
      tap_callback_ = nullptr;
      status_(kReturnKeyAccessibilityLine);
      return;
    }
    macos::CFRunLoopSourceRef source = api.mach_port_create_run_loop_source(tap, 0);
    api.run_loop_add_source(api.run_loop_get_current(), source, macos::RunLoopMode::Common);
    api.event_tap_enable(tap, true);
    status_(kReturnKeyEnabledLine);
    while (!stop_.is_set()) {
      api.run_loop_run_in_mode(macos::RunLoopMode::Default, 0.5, false);
    }
    api.event_tap_enable(tap, false);
  } catch (...) {
    status_("回车键监听未启用：" + current_error_text());
  }
}

macos::CGEventRef GlobalReturnKeyListener::tap_callback(macos::CGEventType type,
                                                        macos::CGEventRef event) {
  try {
    if (type == macos::kCGEventKeyDown) {
      auto& api = *platform_.quartz;
      int64_t keycode = api.event_get_integer_value_field(event, macos::kCGKeyboardEventKeycode);
      int64_t repeat = api.event_get_integer_value_field(event, macos::kCGKeyboardEventAutorepeat);
      bool is_return = std::find(MAC_RETURN_KEYCODES.begin(), MAC_RETURN_KEYCODES.end(), keycode) !=
                       MAC_RETURN_KEYCODES.end();
      if (is_return && repeat == 0) trigger_();
    }
  } catch (...) {
    // A failure inside the callback must never swallow the user's key.
  }
  return event;
}

// ---- Linux ----

void GlobalReturnKeyListener::run_linux() {
  auto& source = *platform_.raw_keys;
  try {
    if (source.open()) {
      status_(kReturnKeyUnsupportedLine);
      return;
    }
    status_(kReturnKeyEnabledLine);
    while (!stop_.is_set()) {
      // Short waits: the stop is noticed within a quarter of a second.
      auto event = source.next(std::chrono::milliseconds(250));
      if (!event || !event->is_return) continue;
      if (!event->press) {
        held_raw_returns_.erase(event->keycode);
        continue;
      }
      // A held key repeats its press; only the first press after it went down counts.
      const bool repeat = !held_raw_returns_.insert(event->keycode).second;
      if (!repeat && !stop_.is_set()) trigger_();
    }
  } catch (...) {
    status_("回车键监听未启用：" + current_error_text());
  }
}

}  // namespace kestrel
