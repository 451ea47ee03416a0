// GNOME's idle monitor path, against a stand-in service on a private bus (see
// support/mutter_idle_stand_in.py: it follows Mutter's interface but is not Mutter).
#include "kestrel/native/linux/mutter_idle_monitor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>
#include <vector>

#include "support/own_xvfb.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_paths.h"

extern char** environ;

namespace kestrel::test {
namespace {

using std::chrono::milliseconds;

// A child process of the test, ended by its PID.
class Child {
 public:
  Child(std::vector<std::string> args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(MutterIdleMonitor, ReadsTheIdleTimeAndAnswersNulloptWhenTheMonitorFails) {
  if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is missing";
  TempDir dir;
  const std::string address = "unix:path=" + (dir / "bus").string();
  Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, {});
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(wait_for_condition([&] { return std::filesystem::exists(dir / "bus"); }));

  // A bus without the monitor (any other GNOME-less desktop): no source at all.
  EXPECT_EQ(make_mutter_idle_monitor(address), nullptr);
  EXPECT_EQ(make_mutter_idle_monitor("unix:path=" + (dir / "no-bus").string()), nullptr);

  write_file(dir / "idle", "4321");
  Child stand_in({"/usr/bin/python3", KESTREL_SOURCE_ROOT "/tests/support/mutter_idle_stand_in.py",
                  (dir / "idle").string(), (dir / "ready").string()},
                 {"DBUS_SESSION_BUS_ADDRESS=" + address});
  ASSERT_TRUE(wait_for_condition([&] { return std::filesystem::exists(dir / "ready"); }));

  std::unique_ptr<InputIdleSource> monitor = make_mutter_idle_monitor(address);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->facility(), "org.gnome.Mutter.IdleMonitor");
  EXPECT_EQ(monitor->time_since_input(), milliseconds(4321));
  write_file(dir / "idle", "fail");
  EXPECT_EQ(monitor->time_since_input(), std::nullopt);
  write_file(dir / "idle", "25");  // input again
  EXPECT_EQ(monitor->time_since_input(), milliseconds(25));
  write_file(dir / "idle", "18446744073709551615");  // no real idle span is that long
  EXPECT_EQ(monitor->time_since_input(), std::nullopt);

  // The shell goes away, then the whole bus: it answers that it cannot tell.
  stand_in.stop();
  EXPECT_EQ(monitor->time_since_input(), std::nullopt);
  bus.stop();
  EXPECT_EQ(monitor->time_since_input(), std::nullopt);
}

}  // namespace
}  // namespace kestrel::test
