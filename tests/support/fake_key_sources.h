#pragma once
// Fake Win32 hook and Quartz event-tap layers that deliver scripted key events through
// the procedure or callback the listener installed, on the listener's own thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/native/macos/quartz_event_api.h"
#include "kestrel/native/windows/keyboard_hook_api.h"

namespace kestrel::test {

// Waits in real time (bounded) until pred() holds; tests fail instead of hanging.
template <class Pred>
bool eventually(std::mutex& mu, std::condition_variable& cv, Pred pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, limit, pred);
}

class FakeKeyboardFacility : public windows::KeyboardHookFacility {
 public:
  void on_press_key(const std::string& key_name, std::function<void()> callback) override {
    std::lock_guard g(mu);
    if (fail_register) throw std::runtime_error("hook library refused");
    names.push_back(key_name);
    callbacks.push_back(std::move(callback));
    cv.notify_all();
  }
  void unhook_all() override {
    std::lock_guard g(mu);
    ++unhook_calls;
    cv.notify_all();
  }
  void press() {
    std::vector<std::function<void()>> copy;
    {
      std::lock_guard g(mu);
      copy = callbacks;
    }
    for (auto& c : copy) c();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool fail_register = false;
  std::vector<std::string> names;
  std::vector<std::function<void()>> callbacks;
  int unhook_calls = 0;
};

class FakeUser32 : public windows::User32KeyboardApi {
 public:
  struct KeyEvent {
    uintptr_t message;
    windows::KbdLlHookStruct info;
  };
  static KeyEvent down(uint32_t vk, bool extended = false) {
    return {windows::WM_KEYDOWN, {vk, 0, extended ? windows::LLKHF_EXTENDED : 0u, 0, 0}};
  }
  static KeyEvent up(uint32_t vk, bool extended = false) {
    return {windows::WM_KEYUP, {vk, 0, extended ? windows::LLKHF_EXTENDED : 0u, 0, 0}};
  }
  static KeyEvent sys_down(uint32_t vk) { return {windows::WM_SYSKEYDOWN, {vk, 0, 0, 0, 0}}; }

  windows::KeyboardHookFacility* load_keyboard_facility() override {
    if (facility_load_error) throw std::runtime_error("no keyboard module");
    return facility;
  }
  windows::HookHandle set_windows_hook_ex(int id_hook, windows::KeyboardHookProc proc) override {
    std::lock_guard g(mu);
    ++install_calls;
    hook_type = id_hook;
    if (refuse_hook) return 0;
    installed = std::move(proc);
    cv.notify_all();
    return 0x5150;
  }
  unsigned long get_last_error() override { return last_error; }
  bool peek_message(windows::Msg& msg, unsigned remove) override {
    KeyEvent ev;
    {
      std::lock_guard g(mu);
      if (throw_in_pump) throw std::runtime_error("pump broke");
      last_remove = remove;
      if (queue.empty()) return false;
      ev = queue.front();
      queue.pop_front();
    }
    // As on Windows, the low-level hook runs while the thread retrieves messages.
    intptr_t passed = installed(0, ev.message, &ev.info);
    std::lock_guard g(mu);
    results.push_back(passed);
    ++delivered;
    msg = windows::Msg{0, static_cast<unsigned>(ev.message), ev.info.vkCode, 0};
    cv.notify_all();
    return true;
  }
  void translate_message(const windows::Msg&) override { ++translated; }
  void dispatch_message(const windows::Msg&) override { ++dispatched; }
  bool unhook_windows_hook_ex(windows::HookHandle hook) override {
    std::lock_guard g(mu);
    unhooked.push_back(hook);
    cv.notify_all();
    return true;
  }
  intptr_t call_next_hook_ex(int, uintptr_t, const windows::KbdLlHookStruct*) override {
    std::lock_guard g(mu);
    ++passed_on;
    return 4242;  // what the next hook answered; must come back unchanged
  }

  void send(const std::vector<KeyEvent>& events) {
    std::lock_guard g(mu);
    for (auto& e : events) queue.push_back(e);
  }
  bool wait_delivered(size_t n) {
    return eventually(mu, cv, [&] { return delivered >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  windows::KeyboardHookFacility* facility = nullptr;
  bool facility_load_error = false;
  bool refuse_hook = false;
  bool throw_in_pump = false;
  unsigned long last_error = 0;
  int install_calls = 0;
  int hook_type = 0;
  unsigned last_remove = 0;
  windows::KeyboardHookProc installed;
  std::deque<KeyEvent> queue;
  std::vector<intptr_t> results;
  size_t delivered = 0;
  int passed_on = 0;
  int translated = 0, dispatched = 0;
  std::vector<windows::HookHandle> unhooked;
};

class FakeQuartz : public macos::QuartzEventApi {
 public:
  struct KeyEvent {
    macos::CGEventType type;
    int64_t keycode;
    int64_t autorepeat;
  };

  void load() override {
    if (!load_error.empty()) throw std::runtime_error(load_error);
  }
  macos::CFMachPortRef event_tap_create(uint32_t tap, uint32_t place, uint32_t options,
                                        uint64_t mask, macos::EventTapCallback callback,
                                        void*) override {
    std::lock_guard g(mu);
    tap_args = {tap, place, options};
    event_mask = mask;
    if (refuse_tap) return nullptr;
    installed = std::move(callback);
    return &tap_port;
  }
  macos::CFRunLoopSourceRef mach_port_create_run_loop_source(macos::CFMachPortRef port,
                                                             long order) override {
    source_port = port;
    source_order = order;
    return &source;
  }
  macos::CFRunLoopRef run_loop_get_current() override { return &loop; }
  void run_loop_add_source(macos::CFRunLoopRef l, macos::CFRunLoopSourceRef s,
                           macos::RunLoopMode mode) override {
    added = (l == &loop && s == &source);
    added_mode = mode;
  }
  void event_tap_enable(macos::CFMachPortRef tap, bool enable) override {
    std::lock_guard g(mu);
    if (tap == &tap_port) enables.push_back(enable);
    cv.notify_all();
  }
  int run_loop_run_in_mode(macos::RunLoopMode mode, double seconds, bool return_after) override {
    std::unique_lock lock(mu);
    run_mode = mode;
    run_seconds = seconds;
    run_return_after = return_after;
    // Stand-in for the real run loop's wait; short so that stop is seen quickly.
    cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue.empty(); });
    while (!queue.empty()) {
      KeyEvent ev = queue.front();
      queue.pop_front();
      current = ev;
      lock.unlock();
      macos::CGEventRef out = installed(nullptr, ev.type, &event_token, nullptr);
      lock.lock();
      returned_unchanged += (out == &event_token);
      ++delivered;
    }
    cv.notify_all();
    return 3;
  }
  int64_t event_get_integer_value_field(macos::CGEventRef, uint32_t field) override {
    std::lock_guard g(mu);
    if (field == macos::kCGKeyboardEventKeycode) return current.keycode;
    if (field == macos::kCGKeyboardEventAutorepeat) return current.autorepeat;
    return -1;
  }

  void send(const std::vector<KeyEvent>& events) {
    std::lock_guard g(mu);
    for (auto& e : events) queue.push_back(e);
    cv.notify_all();
  }
  bool wait_delivered(size_t n) {
    return eventually(mu, cv, [&] { return delivered >= n; });
  }
  bool wait_enabled() {
    return eventually(mu, cv, [&] { return !enables.empty(); });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string load_error;
  bool refuse_tap = false;
  std::vector<uint32_t> tap_args;
  uint64_t event_mask = 0;
  macos::EventTapCallback installed;
  int tap_port = 0, source = 0, loop = 0, event_token = 0;
  macos::CFMachPortRef source_port = nullptr;
  long source_order = -1;
  bool added = false;
  macos::RunLoopMode added_mode = macos::RunLoopMode::Default;
  std::vector<bool> enables;
  macos::RunLoopMode run_mode = macos::RunLoopMode::Common;
  double run_seconds = 0;
  bool run_return_after = true;
  std::deque<KeyEvent> queue;
  KeyEvent current{};
  size_t delivered = 0;
  size_t returned_unchanged = 0;
};

}  // namespace kestrel::test
