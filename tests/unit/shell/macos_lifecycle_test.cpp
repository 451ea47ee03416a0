/*
 * Checks two macOS-only pieces: a filter that drops one known two-part noise message from the
 * process's error output, and a background installer that waits for the AppKit delegate and then
 * hooks reopen and terminate handlers. The filter runs for real in a forked child whose error
 * output is a pipe, and two more pipes act as a handshake so the parent can check what passes
 * before and after an unfinished line is completed. The lifecycle tests drive the installer thread
 * with a fake clock and a fake AppKit, moving time only while the thread waits. They then call the
 * captured handlers directly, against a window that either logs its actions or throws.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kestrel/macos_lifecycle.h"

namespace kestrel {
namespace {

// Collects whatever arrives within timeout_ms, then keeps reading as long as more data comes
// within 50 ms of the last chunk. It stops on a quiet period, end of file or a read error, so it
// returns empty when nothing arrived at all.
std::string read_some(int fd, int timeout_ms) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    timeout_ms = 50;
  }
  return out;
}

// Fails the test, without aborting it, if the pipe took fewer bytes than it was given.
void write_str(int fd, std::string_view s) {
  EXPECT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
}

TEST(StderrNoiseFilter, TellsNoiseLinesApart) {
  struct Case {
    const char* line;
    bool noise;
  } cases[] = {
      {"x IMKCFRunLoopWakeUpReliable y error messaging the mach port z\n", true},
      {"error messaging the mach port ... IMKCFRunLoopWakeUpReliable", true},
      {"IMKCFRunLoopWakeUpReliable only\n", false},
      {"error messaging the mach port only\n", false},
      {"", false},
  };
  // A line is noise only when both marker phrases appear, in either order, with or without a line
  // feed; either phrase alone, or an empty line, is kept.
  for (const auto& c : cases) EXPECT_EQ(is_macos_stderr_noise(c.line), c.noise) << c.line;
}

// The filter replaces descriptor 2 of the whole process, so it runs in a child process
// whose error output is a pipe that this test reads.
TEST(StderrNoiseFilter, FiltersTheRealErrorOutputOfAProcess) {
  // out carries the child's error output. ready lets the child say its first batch is written. go
  // lets the parent release the second batch once it has checked that the unfinished line is held
  // back.
  int out[2], ready[2], go[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // The system is passed in, so this forces the filter on whatever the host is.
    install_macos_stderr_noise_filter(Os::MacOS);
    install_macos_stderr_noise_filter(Os::MacOS);  // the second does nothing
    const std::string first =
        "first\n"
        "2026-12-15 IMKCFRunLoopWakeUpReliable: error messaging the mach port for IMKCF\n"
        "only IMKCFRunLoopWakeUpReliable\n"
        "\xff\xfe raw \xc3 bytes\n"
        "\xff IMKCFRunLoopWakeUpReliable \xfe error messaging the mach port\n"
        "partial";
    ::write(STDERR_FILENO, first.data(), first.size());
    ::write(ready[1], "1", 1);
    char c;
    ::read(go[0], &c, 1);
    const std::string second =
        " line\n"
        "IMKCFRunLoopWakeUpReliable error messaging the mach port\n"
        "no line feed at the end";
    ::write(STDERR_FILENO, second.data(), second.size());
    // Flushes the held tail, which has no line feed, before _exit ends the child without running
    // the test framework's exit handling.
    drain_macos_stderr_noise_filter();
    ::_exit(0);
  }
  ::close(out[1]);
  char c;
  // Waits for the child's signal, so the first batch has reached the filter before the parent
  // reads.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::string seen;
  // The filter may pass lines on in several chunks, so reading repeats until the last kept line of
  // the first batch arrives, giving up after 100 rounds.
  for (int i = 0; i < 100 && seen.find(" bytes\n") == std::string::npos; ++i) {
    seen += read_some(out[0], 100);
  }
  // The timestamped noise line and the raw-byte line that holds both markers are gone. The
  // raw-byte line without the markers passes through byte for byte.
  EXPECT_EQ(seen, "first\nonly IMKCFRunLoopWakeUpReliable\n\xff\xfe raw \xc3 bytes\n");
  // The unfinished line waits for its line feed.
  EXPECT_EQ(read_some(out[0], 200), "");
  write_str(go[1], "1");
  std::string rest;
  // Reads until a 2 s silence or end of file. The child's exit closes the last write end, because
  // the parent closed its own copy right after the fork.
  for (std::string part; !(part = read_some(out[0], 2000)).empty();) rest += part;
  // "partial" joined with " line" shows the filter buffers across separate writes. The final
  // fragment comes out only through the drain.
  EXPECT_EQ(rest, "partial line\nno line feed at the end");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {out[0], ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(StderrNoiseFilter, DoesNothingOutsideMacOS) {
  // Not installed: draining is a no-op and descriptor 2 is untouched.
  struct stat before {
  }, after{};
  // Device and inode identify the open file behind descriptor 2, so replacing it with a pipe would
  // change them.
  ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
  install_macos_stderr_noise_filter(Os::Other);
  install_macos_stderr_noise_filter(Os::Windows);
  drain_macos_stderr_noise_filter();
  ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
}

// Stands in for AppKit. It reports availability, answers the delegate query only from the
// delegate_after-th call on, and keeps the two handlers it is given so the tests can call them.
class FakeAppKit : public AppKitLifecycleApi {
 public:
  bool is_available = true;
  int delegate_after = 0;  // answers a delegate from this call on (0: never)
  bool install_throws = false;
  // Atomic because the installer thread counts calls while the test thread polls the count.
  std::atomic<int> asked{0};
  std::function<bool()> reopen;
  std::function<int()> terminate;
  // Must point somewhere before activate_ignoring_other_apps runs; the fixture sets it to its own
  // event list.
  std::vector<std::string>* events = nullptr;

  bool available() override { return is_available; }
  std::optional<std::string> delegate_class_name() override {
    ++asked;
    if (delegate_after > 0 && asked >= delegate_after) return "WebviewAppDelegate";
    return std::nullopt;
  }
  void install_delegate_handlers(std::function<bool()> r, std::function<int()> t) override {
    if (install_throws) throw std::runtime_error("class_replaceMethod failed");
    reopen = std::move(r);
    terminate = std::move(t);
  }
  void activate_ignoring_other_apps() override { events->push_back("activate"); }
};

// Window that records each action, or throws instead when fail is set. This checks that the
// handlers' answers survive window errors.
class LoggingWindow : public DesktopWindow {
 public:
  explicit LoggingWindow(std::vector<std::string>& e) : events(e) {}
  bool fail = false;
  std::vector<std::string>& events;
  void act(const char* what) {
    if (fail) throw std::runtime_error(std::string(what) + " failed");
    events.push_back(what);
  }
  void show() override { act("show"); }
  void hide() override { act("hide"); }
  void restore() override { act("restore"); }
  void destroy() override { act("destroy"); }
  void evaluate_js(const std::string&) override {}
  void hide_later(std::chrono::milliseconds) override {}
  std::optional<std::string> save_file_dialog(const std::string&) override { return {}; }
};

struct LifecycleFixture {
  FakeClock clock;
  std::mutex mu;
  std::vector<std::string> printed;
  std::vector<std::string> events;
  FakeAppKit appkit;
  LoggingWindow window{events};

  LifecycleFixture() { appkit.events = &events; }
  // Hooks in order: allow the window to close, stop the tray, print a line. Printing takes the
  // mutex because lines come from the installer thread.
  MacLifecycleHooks hooks() {
    return {[this] { events.emplace_back("allow_window_close"); },
            [this] { events.push_back("stop_tray"); },
            [this](const std::string& line) {
              std::lock_guard lock(mu);
              printed.push_back(line);
            }};
  }
  // Runs the installer thread to its end, moving time on while it waits.
  void run(int waits) {
    // Returns the installer thread, which must be joined before the fixture's members go away.
    auto thread = configure_macos_lifecycle(Os::MacOS, &appkit, &window, hooks(), clock);
    ASSERT_TRUE(thread.joinable());
    for (int i = 0; i < waits; ++i) {
      // Step only once the thread has asked again and waits anew.
      while (appkit.asked.load() < i + 1) std::this_thread::yield();
      clock.await_waiters(1);
      // Moving time releases the wait the installer is blocked in, so it asks again.
      clock.advance(std::chrono::milliseconds(100));
    }
    thread.join();
  }
};

TEST(MacLifecycle, InstallsHandlersOnceTheDelegateAppears) {
  LifecycleFixture f;
  f.appkit.delegate_after = 3;
  // With the delegate on the third ask, the thread asks, waits, asks, waits, then asks a third
  // time, installs the handlers and ends: two waits.
  f.run(2);
  EXPECT_EQ(f.appkit.asked, 3);
  EXPECT_EQ(f.printed,
            (std::vector<std::string>{"macOS 生命周期补丁 — 找到 Delegate 类: WebviewAppDelegate",
                                      "macOS 生命周期补丁注入成功"}));
  ASSERT_TRUE(f.appkit.reopen && f.appkit.terminate);

  // Reopen restores and shows the window, then brings the app forward, and answers true.
  EXPECT_TRUE(f.appkit.reopen());
  EXPECT_EQ(f.events, (std::vector<std::string>{"restore", "show", "activate"}));
  f.events.clear();
  // Terminate lets the window close, stops the tray and destroys the window, then answers 1.
  EXPECT_EQ(f.appkit.terminate(), 1);
  EXPECT_EQ(f.events, (std::vector<std::string>{"allow_window_close", "stop_tray", "destroy"}));
  EXPECT_EQ(f.printed.back(), "接收到退出请求 (Cmd+Q / Dock 右键退出)");

  // Window failures are reported and the answers stay the same.
  f.window.fail = true;
  f.printed.clear();
  EXPECT_TRUE(f.appkit.reopen());
  EXPECT_EQ(f.appkit.terminate(), 1);
  EXPECT_EQ(f.printed, (std::vector<std::string>{"恢复窗口异常: restore failed",
                                                 "接收到退出请求 (Cmd+Q / Dock 右键退出)",
                                                 "销毁窗口异常: destroy failed"}));
}

TEST(MacLifecycle, GivesUpAfterFiftyAttemptsOrWhenInstallingFails) {
  {
    LifecycleFixture f;
    // With no delegate ever, there are 49 waits between 50 asks. The installer then gives up
    // without a further wait and prints only the timeout line.
    f.run(49);
    EXPECT_EQ(f.appkit.asked, 50);
    EXPECT_EQ(f.printed,
              std::vector<std::string>{"超时：无法获取 NSApp.delegate，macOS 生命周期补丁未注入"});
  }
  {
    LifecycleFixture f;
    f.appkit.delegate_after = 1;
    f.appkit.install_throws = true;
    // The delegate is found on the first ask, so there are no waits, and the thrown message is
    // appended to the failure line.
    f.run(0);
    EXPECT_EQ(f.printed.back(), "macOS 生命周期补丁注入失败: class_replaceMethod failed");
  }
}

TEST(MacLifecycle, NothingOnOtherSystemsAndALineWithoutAppKit) {
  LifecycleFixture f;
  EXPECT_FALSE(
      configure_macos_lifecycle(Os::Other, &f.appkit, &f.window, f.hooks(), f.clock).joinable());
  EXPECT_FALSE(
      configure_macos_lifecycle(Os::Windows, &f.appkit, &f.window, f.hooks(), f.clock).joinable());
  EXPECT_TRUE(f.printed.empty());
  f.appkit.is_available = false;
  EXPECT_FALSE(
      configure_macos_lifecycle(Os::MacOS, &f.appkit, &f.window, f.hooks(), f.clock).joinable());
  // Without AppKit it prints one line naming it, never queries the delegate and starts no thread.
  ASSERT_EQ(f.printed.size(), 1u);
  EXPECT_NE(f.printed[0].find("AppKit"), std::string::npos);
  EXPECT_EQ(f.appkit.asked, 0);
}

}  // namespace
}  // namespace kestrel
