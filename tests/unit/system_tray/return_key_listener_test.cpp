/*
 * Drives GlobalReturnKeyListener on each platform through fakes, looking only at what it reports:
 * the number of trigger calls, the status lines it posts, and what each fake recorded about the
 * system calls it received. Harness builds the listener from a Sink's two callbacks and a
 * StopEvent; start() launches it, and finish() sets the stop event and then joins. Linux runs are
 * fed by a scripted RawKeyEventSource, Windows runs by a FakeUser32 with or without a keyboard
 * hook facility, and macOS runs by a FakeQuartz event tap. A working listener posts one enabled
 * line, and a failure ends the thread by itself with one failure line.
 */
#include "kestrel/frontend/system_tray/return_key_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "support/fake_key_sources.h"

namespace kestrel {
namespace {

using test::FakeQuartz;
using test::FakeUser32;
using windows::VK_RETURN;

// Collects what the listener reports; safe to call from the listener thread.
struct Sink {
  // Guards lines only; triggers is atomic, so the listener thread counts without a lock and tests
  // can poll the count at any time.
  std::mutex mu;
  std::vector<std::string> lines;
  std::atomic<int> triggers{0};
  // The lambda captures this, so the Sink must outlive every listener that holds the callback.
  GlobalReturnKeyListener::Trigger trigger() {
    return [this] { ++triggers; };
  }
  GlobalReturnKeyListener::StatusSink status() {
    return [this](const std::string& s) {
      std::lock_guard g(mu);
      lines.push_back(s);
    };
  }
  // Returns a copy taken under the lock, so assertions never read the vector while the listener
  // thread appends to it.
  std::vector<std::string> copy() {
    std::lock_guard g(mu);
    return lines;
  }
};

// Members are destroyed in reverse order, so listener goes first and the stop event and sink it
// refers to are still alive while it is torn down.
struct Harness {
  Sink sink;
  StopEvent stop{SystemClock::instance()};
  std::unique_ptr<GlobalReturnKeyListener> listener;
  void start(KeyListenerPlatform platform) {
    listener =
        std::make_unique<GlobalReturnKeyListener>(sink.trigger(), sink.status(), stop, platform);
    listener->start();
  }
  // Stop is set before join so the listener loop can see it and return; the failure tests call
  // join() and then finish(), so a join on an already ended thread is expected to return at once.
  void finish() {
    stop.set();
    listener->join();
  }
};

// With no key source at all the unsupported line is posted inside start() itself, so it is checked
// before any stop.
TEST(ReturnKeyListener, OtherSystemsPostTheUnsupportedLineOnTheCallersThread) {
  Harness h;
  h.start({Os::Other, nullptr, nullptr});
  // start() returned: the line is already there, no thread was needed for it.
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyUnsupportedLine});
  h.finish();
}

TEST(ReturnKeyListener, ASessionWithoutGlobalKeysGivesItsReasonInTheUnsupportedLine) {
  Harness h;
  // The fifth field carries the session's reason, and the listener appends it in full-width
  // parentheses to the unsupported line.
  h.start({Os::Linux, nullptr, nullptr, nullptr, "Wayland 会话不允许普通程序监听全局按键"});
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{"回车键监听未启用：当前平台不支持全局键盘监听（"
                                                    "Wayland 会话不允许普通程序监听全局按键）"});
  h.finish();
}

// Raw key events handed out one per call, as a display server would queue them.
class ScriptedRawKeys : public RawKeyEventSource {
 public:
  // Returning open_error means no value signals a successful open and any text signals failure.
  std::optional<std::string> open() override { return open_error; }
  // Waits up to timeout for an event or for loss; a queued event wins over loss, so everything
  // pushed before the loss is delivered before next() throws, and an empty result lets the
  // listener check stop.
  std::optional<RawKeyEvent> next(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout, [this] { return !queue.empty() || lost; });
    if (queue.empty()) {
      if (lost) throw std::runtime_error("与 X 显示服务器的连接已断开");
      return std::nullopt;
    }
    RawKeyEvent e = queue.front();
    queue.pop_front();
    // Notifying after the pop wakes drained() once the last event has been taken.
    cv.notify_all();
    return e;
  }
  void push(std::initializer_list<RawKeyEvent> events) {
    std::lock_guard g(mu);
    queue.insert(queue.end(), events);
    cv.notify_all();
  }
  // True once the listener has taken every queued event, false if the limit runs out first; a
  // taken event may not have fired its trigger yet.
  bool drained(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [this] { return queue.empty(); });
  }
  std::optional<std::string> open_error;
  bool lost = false;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<RawKeyEvent> queue;
};

// Four of the eleven events trigger: the first Return down, keypad Enter, Return while keypad
// Enter is still held, and the last Return after its release. Repeated downs with no up between
// them are dropped per key code, so holding one Enter key does not block the other.
TEST(ReturnKeyListener, LinuxRawKeysCountFreshReturnPressesOnly) {
  ScriptedRawKeys keys;
  Harness h;
  h.start({Os::Linux, nullptr, nullptr, &keys});
  const uint32_t kReturn = 36, kKpEnter = 104, kA = 38;
  keys.push({{true, kReturn, true},    // triggers
             {true, kReturn, true},    // auto-repeat of the held key
             {true, kReturn, true},    // auto-repeat
             {false, kReturn, true},   //
             {true, kKpEnter, true},   // keypad Enter: triggers
             {true, kReturn, true},    // Return while keypad Enter is held: triggers
             {false, kKpEnter, true},  //
             {false, kReturn, true},   //
             {true, kA, false},        // other keys: never
             {false, kA, false},       //
             {true, kReturn, true}});  // a fresh press again: triggers
  ASSERT_TRUE(keys.drained());
  // The last event may still be in the listener's hands: wait (bounded) for its trigger.
  for (int i = 0; i < 500 && h.sink.triggers.load() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  h.finish();
  EXPECT_EQ(h.sink.triggers.load(), 4);
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyEnabledLine});
}

TEST(ReturnKeyListener, LinuxWithoutARawKeyStreamSaysSoAndALostStreamEndsWithALine) {
  {
    // Opening fails, so the thread posts only the unsupported line and ends by itself without the
    // stop event being set.
    ScriptedRawKeys keys;
    keys.open_error = "X 显示服务器没有 XInput 扩展";
    Harness h;
    h.start({Os::Linux, nullptr, nullptr, &keys});
    h.listener->join();
    EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyUnsupportedLine});
  }
  {
    ScriptedRawKeys keys;
    Harness h;
    h.start({Os::Linux, nullptr, nullptr, &keys});
    {
      std::lock_guard g(keys.mu);
      keys.lost = true;
      keys.cv.notify_all();
    }
    h.listener->join();
    const auto lines = h.sink.copy();
    ASSERT_EQ(lines.size(), 2u);
    // rfind(prefix, 0) == 0 checks that the line starts with the disabled-listener prefix.
    EXPECT_EQ(lines[1].rfind("回车键监听未启用：", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("连接已断开"), std::string::npos) << lines[1];
  }
}

// Three triggers here: the first Return down, keypad Enter (the fake's second argument marks the
// keypad key) and the main Return while keypad Enter is held. Alt+Return arrives as a system
// key-down and never counts, even though it is a fresh press after a release.
TEST(ReturnKeyListener, WindowsRawHookCountsFreshReturnPressesOnly) {
  FakeUser32 user32;  // no hook facility: the raw hook is used
  Harness h;
  h.start({Os::Windows, &user32, nullptr});
  const uint32_t kA = 0x41;
  std::vector<FakeUser32::KeyEvent> events = {
      FakeUser32::down(VK_RETURN),        // triggers
      FakeUser32::down(VK_RETURN),        // auto-repeat of the held key
      FakeUser32::down(VK_RETURN),        // auto-repeat
      FakeUser32::up(VK_RETURN),          //
      FakeUser32::down(VK_RETURN, true),  // keypad Enter: triggers
      FakeUser32::down(VK_RETURN),        // main Return while keypad Enter is held: triggers
      FakeUser32::up(VK_RETURN, true),    //
      FakeUser32::up(VK_RETURN),          //
      FakeUser32::sys_down(VK_RETURN),    // Alt+Return: never
      FakeUser32::up(VK_RETURN),          //
      FakeUser32::down(kA),               // other keys: never
      FakeUser32::up(kA),
  };
  user32.send(events);
  // Waits until the fake has delivered every event to the hook before stopping, so the counts
  // below are complete.
  ASSERT_TRUE(user32.wait_delivered(events.size()));
  h.finish();

  EXPECT_EQ(h.sink.triggers.load(), 3);
  // The listener installs a low-level keyboard hook and removes messages from the queue as it
  // pumps them.
  EXPECT_EQ(user32.hook_type, windows::WH_KEYBOARD_LL);
  EXPECT_EQ(user32.last_remove, windows::PM_REMOVE);
  // Every event went on to the next hook and its answer came back unchanged.
  EXPECT_EQ(user32.passed_on, static_cast<int>(events.size()));
  // Each event's answer from the next hook came back unchanged.
  EXPECT_EQ(user32.results, std::vector<intptr_t>(events.size(), 4242));
  // Every message taken from the queue was both translated and dispatched.
  EXPECT_EQ(user32.dispatched, static_cast<int>(events.size()));
  EXPECT_EQ(user32.translated, static_cast<int>(events.size()));
  // The hook is removed exactly once, with the one handle the fake gave out.
  EXPECT_EQ(user32.unhooked, std::vector<windows::HookHandle>{0x5150});
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyEnabledLine});
}

// A refused hook reports the system error code from last_error; an exception thrown in the message
// pump reports its type and message. In both cases the thread ends on its own, and the failure
// line is the last one posted.
TEST(ReturnKeyListener, WindowsRawHookFailuresBecomeOneLine) {
  struct Case {
    bool refuse;
    bool throw_in_pump;
    std::string line;
  } cases[] = {
      {true, false, "回车键监听未启用：无法安装键盘钩子（错误码 5）"},
      {false, true, "回车键监听未启用：RuntimeError: pump broke"},
  };
  for (const auto& c : cases) {
    FakeUser32 user32;
    user32.refuse_hook = c.refuse;
    user32.throw_in_pump = c.throw_in_pump;
    user32.last_error = 5;
    Harness h;
    h.start({Os::Windows, &user32, nullptr});
    h.listener->join();  // the thread ends by itself after a failure
    auto lines = h.sink.copy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    h.finish();
  }
}

// When the hook facility loads, the listener registers the single name "enter" with it and never
// installs the raw hook (install_calls stays 0).
TEST(ReturnKeyListener, WindowsHookFacilityIsPreferredAndChecksStop) {
  test::FakeKeyboardFacility facility;
  FakeUser32 user32;
  user32.facility = &facility;
  Harness h;
  h.start({Os::Windows, &user32, nullptr});
  // Registration happens on the listener thread, so the test waits on the facility's own condition
  // variable until a name appears.
  ASSERT_TRUE(test::eventually(facility.mu, facility.cv, [&] { return !facility.names.empty(); }));
  EXPECT_EQ(facility.names, std::vector<std::string>{"enter"});
  facility.press();
  facility.press();  // no debounce: every press counts
  // Presses run the trigger on the pressing thread, so the count is exact straight after press()
  // with no waiting.
  EXPECT_EQ(h.sink.triggers.load(), 2);

  h.finish();
  EXPECT_EQ(facility.unhook_calls, 1);
  // After finish() the facility was unhooked once, and a callback that still arrives is ignored
  // because stop is set.
  facility.press();  // a late callback after stop
  EXPECT_EQ(h.sink.triggers.load(), 2);
  EXPECT_EQ(user32.install_calls, 0);
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyEnabledLine});
}

// Both a failed facility load and a failed registration fall back to one raw hook install, and the
// listener still reports only the enabled line.
TEST(ReturnKeyListener, WindowsFacilityFailureFallsBackToTheRawHook) {
  for (bool load_error : {true, false}) {
    test::FakeKeyboardFacility facility;
    facility.fail_register = true;
    FakeUser32 user32;
    user32.facility = &facility;
    user32.facility_load_error = load_error;
    Harness h;
    h.start({Os::Windows, &user32, nullptr});
    user32.send({FakeUser32::down(VK_RETURN)});
    ASSERT_TRUE(user32.wait_delivered(1));
    h.finish();
    EXPECT_EQ(user32.install_calls, 1);
    EXPECT_EQ(h.sink.triggers.load(), 1);
    EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyEnabledLine});
  }
}

TEST(ReturnKeyListener, MacEventTapTriggersOnReturnAndKeypadEnterOnly) {
  FakeQuartz quartz;
  Harness h;
  h.start({Os::MacOS, nullptr, &quartz});
  // Events are sent only after the tap is enabled, so none can arrive before the listener is
  // ready.
  ASSERT_TRUE(quartz.wait_enabled());
  std::vector<FakeQuartz::KeyEvent> events = {
      {macos::kCGEventKeyDown, 36, 0},               // Return
      {macos::kCGEventKeyDown, 36, 1},               // held: auto-repeat
      {macos::kCGEventKeyDown, 76, 0},               // keypad Enter
      {macos::kCGEventKeyDown, 0, 0},                // "a"
      {macos::kCGEventKeyUp, 36, 0},                 // releases never count
      {macos::kCGEventTapDisabledByTimeout, 36, 0},  // passed through like any event
  };
  quartz.send(events);
  ASSERT_TRUE(quartz.wait_delivered(events.size()));
  h.finish();

  // Only Return and keypad Enter key-downs with a zero auto-repeat flag count: 2 of the 6 events.
  EXPECT_EQ(h.sink.triggers.load(), 2);
  // Every event, the timeout notice included, goes back to the system unchanged, as a listen-only
  // tap.
  EXPECT_EQ(quartz.returned_unchanged, events.size());
  EXPECT_EQ(quartz.tap_args,
            (std::vector<uint32_t>{macos::kCGSessionEventTap, macos::kCGHeadInsertEventTap,
                                   macos::kCGEventTapOptionListenOnly}));
  // The mask asks for key-down events only: one bit at key-down's event type.
  EXPECT_EQ(quartz.event_mask, uint64_t{1} << macos::kCGEventKeyDown);
  EXPECT_TRUE(quartz.added);
  EXPECT_EQ(quartz.added_mode, macos::RunLoopMode::Common);
  EXPECT_EQ(quartz.source_order, 0);
  EXPECT_EQ(quartz.run_mode, macos::RunLoopMode::Default);
  // The run loop is run in the default mode for 0.5 s slices, without returning after a handled
  // source.
  EXPECT_DOUBLE_EQ(quartz.run_seconds, 0.5);
  EXPECT_FALSE(quartz.run_return_after);
  EXPECT_EQ(quartz.enables, (std::vector<bool>{true, false}));  // disabled at the end
  EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyEnabledLine});
}

// A failed library load gives one line with the prefix, the word Quartz and the loader's message
// in full-width parentheses. A refused tap gives the accessibility line, and the tap is never
// enabled or disabled.
TEST(ReturnKeyListener, MacInstallFailuresBecomeOneLine) {
  {
    FakeQuartz quartz;
    quartz.load_error = "dlopen failed";
    Harness h;
    h.start({Os::MacOS, nullptr, &quartz});
    h.listener->join();
    auto lines = h.sink.copy();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("回车键监听未启用：", 0), 0u);
    EXPECT_NE(lines[0].find("Quartz"), std::string::npos);
    EXPECT_NE(lines[0].find("（dlopen failed）"), std::string::npos);
    h.finish();
  }
  {
    FakeQuartz quartz;
    quartz.refuse_tap = true;
    Harness h;
    h.start({Os::MacOS, nullptr, &quartz});
    h.listener->join();
    EXPECT_EQ(h.sink.copy(), std::vector<std::string>{kReturnKeyAccessibilityLine});
    EXPECT_TRUE(quartz.enables.empty());
    h.finish();
  }
}

}  // namespace
}  // namespace kestrel
