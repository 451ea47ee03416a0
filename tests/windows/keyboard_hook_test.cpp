// The low-level keyboard hook against Wine: it sees keys sent to the test's own window and
// passes them on.
#include "kestrel/native/windows/user32_keyboard_api.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::ColourWindow;
using testing::eventually;
using testing::pump_messages;
using namespace std::chrono_literals;

// A hook on a thread of its own with the message loop the Return-key listener runs.
class HookThread {
 public:
  HookThread() {
    thread_ = std::thread([this] {
      auto api = make_user32_keyboard_api();
      EXPECT_EQ(api->load_keyboard_facility(), nullptr);
      const HookHandle hook = api->set_windows_hook_ex(
          13, [&](int code, uintptr_t message, const KbdLlHookStruct* info) -> intptr_t {
            if (code >= 0 && info->vkCode == VK_RETURN) {
              if (message == WM_KEYDOWN) ++downs_;
              if (message == WM_KEYUP) ++ups_;
            }
            return api->call_next_hook_ex(code, message, info);
          });
      installed_ = hook != 0;
      if (hook) {
        // Only one hook per thread: a second is refused with a reason.
        second_refused_ = api->set_windows_hook_ex(13, [](int, uintptr_t, const KbdLlHookStruct*) {
          return intptr_t{0};
        }) == 0 && api->get_last_error() == ERROR_ALREADY_EXISTS;
      }
      ready_ = true;
      Msg msg;
      while (hook && !stop_) {
        if (api->peek_message(msg, 1)) {
          api->translate_message(msg);
          api->dispatch_message(msg);
        } else {
          Sleep(5);
        }
      }
      if (hook) unhooked_ = api->unhook_windows_hook_ex(hook);
    });
    while (!ready_) Sleep(5);
  }
  ~HookThread() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<int> downs_{0}, ups_{0};
  std::atomic<bool> installed_{false}, second_refused_{false}, unhooked_{false};

 private:
  std::atomic<bool> ready_{false}, stop_{false};
  std::thread thread_;
};

void send_return() {
  INPUT keys[2]{};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
}

TEST(User32KeyboardApi, HookSeesReturnOnceAndLetsItThrough) {
  ColourWindow window(300, 300, 80, 60, RGB(9, 9, 9), RGB(9, 9, 9));
  pump_messages(200ms);
  SetForegroundWindow(window.handle());
  SetFocus(window.handle());
  HookThread hook;
  ASSERT_TRUE(hook.installed_);
  EXPECT_TRUE(hook.second_refused_);

  send_return();
  EXPECT_TRUE(eventually([&] {
    pump_messages();
    return window.return_presses() == 1 && hook.ups_ == 1;
  })) << "window "
      << window.return_presses() << ", hook " << hook.downs_ << "/" << hook.ups_;
  pump_messages(200ms);
  EXPECT_EQ(hook.downs_, 1);
  EXPECT_EQ(hook.ups_, 1);
  EXPECT_EQ(window.return_presses(), 1);

  hook.finish();
  EXPECT_TRUE(hook.unhooked_);
  // Without the hook the key still arrives, and nothing counts it any more.
  send_return();
  EXPECT_TRUE(eventually([&] {
    pump_messages();
    return window.return_presses() == 2;
  }));
  EXPECT_EQ(hook.downs_, 1);
}

}  // namespace
}  // namespace kestrel::windows
