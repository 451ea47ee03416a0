// The Return-key listener on a real X server: keys typed into another client trigger
// captures, and that client still gets every key.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kestrel/frontend/system_tray/return_key_listener.h"
#include "kestrel/native/linux/x11_raw_keys.h"
#include "kestrel/native/process_runner.h"
#include "support/own_xvfb.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::on_path;
using test::OwnXvfb;

// A focused window that counts the key presses it receives.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    win_ = xcb_generate_id(conn_);
    uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, win_);
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~FocusedWindow() { xcb_disconnect(conn_); }
  // Key presses that arrived so far.
  int presses() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
      if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) ++presses_;
      free(ev);
    }
    return presses_;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t win_;
  int presses_ = 0;
};

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(X11ReturnKey, KeysTypedElsewhereTriggerOnceEachAndStillArrive) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
  OwnXvfb xvfb(640, 480);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  FocusedWindow focused(xvfb.display());

  std::atomic<int> triggers{0};
  std::mutex mu;
  std::vector<std::string> lines;
  StopEvent stop{SystemClock::instance()};
  auto source = make_x11_raw_key_source(xvfb.display());
  GlobalReturnKeyListener listener([&] { ++triggers; },
                                   [&](const std::string& s) {
                                     std::lock_guard g(mu);
                                     lines.push_back(s);
                                   },
                                   stop, {Os::Linux, nullptr, nullptr, source.get()});
  listener.start();
  ASSERT_TRUE(within(5s, [&] {
    std::lock_guard g(mu);
    return !lines.empty();
  }));
  {
    std::lock_guard g(mu);
    ASSERT_EQ(lines, std::vector<std::string>{kReturnKeyEnabledLine});
  }

  auto runner = make_posix_process_runner();
  auto xdotool = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb.display(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = runner->run(argv, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  };
  xdotool({"key", "Return"});
  EXPECT_TRUE(within(5s, [&] { return triggers.load() == 1; }));
  xdotool({"key", "a", "KP_Enter"});
  EXPECT_TRUE(within(5s, [&] { return triggers.load() == 2; }));
  // Held for a while: one press, however long.
  xdotool({"keydown", "Return", "sleep", "0.8", "keyup", "Return"});
  EXPECT_TRUE(within(5s, [&] { return triggers.load() == 3; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(triggers.load(), 3);
  // Nothing was grabbed: the focused client got every press (the held key's repeats too,
  // when the server repeats it).
  EXPECT_TRUE(within(5s, [&] { return focused.presses() >= 4; }));

  stop.set();
  listener.join();
}

}  // namespace
}  // namespace kestrel
