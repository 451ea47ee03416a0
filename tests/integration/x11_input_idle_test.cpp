// The X server's idle time follows typing even while the pointer stands still.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/native/linux/x11_input_idle.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/process_runner.h"
#include "support/own_xvfb.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

TEST(X11InputIdle, TypingResetsTheIdleTimeAndThePointerStaysPut) {
  if (!test::on_path("Xvfb") || !test::on_path("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool missing";
  test::OwnXvfb xvfb(640, 480);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto idle = make_x11_input_idle_source(xvfb.display());
  auto grabber = make_x11_screen_grabber(xvfb.display());
  ScreenCapture capture(Os::Linux, {.grabber = grabber.get(), .input_idle = idle.get()});

  std::this_thread::sleep_for(1500ms);
  auto before = capture.time_since_input();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 1000ms);
  const auto pointer = capture.get_cursor_pos();

  auto runner = make_posix_process_runner();
  ProcessResult r = runner->run(
      {"env", "DISPLAY=" + xvfb.display(), "xdotool", "type", "--delay", "20", "report"}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  auto after = capture.time_since_input();
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(*after, 1000ms);
  EXPECT_EQ(capture.get_cursor_pos(), pointer);

  // A display nobody serves: the system cannot tell, nothing throws.
  int n = 4100;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  auto missing = make_x11_input_idle_source(":" + std::to_string(n));
  EXPECT_EQ(missing->time_since_input(), std::nullopt);
}

}  // namespace
}  // namespace kestrel
