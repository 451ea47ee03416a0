#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/native/linux/x11_screen.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrel {
namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// An Xvfb server of our own, stopped by its PID. The display number comes from a high
// range (away from the numbers people and other tools use) and skips numbers in use.
class OwnXvfb {
 public:
  OwnXvfb(int width, int height) {
    const int first = 200 + static_cast<int>(::getpid() % 500);
    for (int n = first; n < first + 20 && display_.empty(); ++n) {
      std::string id = std::to_string(n);
      if (std::filesystem::exists("/tmp/.X" + id + "-lock") ||
          std::filesystem::exists("/tmp/.X11-unix/X" + id)) {
        continue;
      }
      start(":" + id, width, height);
    }
  }
  ~OwnXvfb() { stop(); }
  const std::string& display() const { return display_; }

 private:
  void start(const std::string& display, int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", display, "-displayfd", fd_text, "-screen",
                                     "0",    screen,  "-nolisten",  "tcp",   "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts connections, or exits.
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
    } else {
      display_ = ":" + number;
    }
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

// Paints coloured bands and a gradient over the whole screen in a window of its own, and
// moves the pointer; everything stays while the connection is open.
class Painter {
 public:
  Painter(const std::string& display, int width, int height) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    xcb_window_t win = xcb_generate_id(conn_);
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, win);
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, win, 0, nullptr);
    for (int x = 0; x < width; x += 4) {
      for (int band = 0; band < 4; ++band) {
        uint32_t colour = static_cast<uint32_t>(((x * 3) & 0xff) << (8 * (band % 3))) |
                          static_cast<uint32_t>(band * 0x101010);
        xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r = {static_cast<int16_t>(x), static_cast<int16_t>(band * height / 4), 4,
                             static_cast<uint16_t>(height / 4)};
        xcb_poly_fill_rectangle(conn_, win, gc, 1, &r);
      }
    }
    xcb_warp_pointer(conn_, XCB_NONE, screen->root, 0, 0, 0, 0, 37, 53);
    // A round trip: every request above has been handled.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~Painter() { xcb_disconnect(conn_); }

 private:
  xcb_connection_t* conn_;
};

RgbImage crop(const RgbImage& img, int left, int top, int w, int h) {
  RgbImage out;
  out.resize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sx = left + x, sy = top + y;
      if (sx < 0 || sy < 0 || sx >= img.width || sy >= img.height) continue;
      for (int k = 0; k < 3; ++k) {
        out.pixels[(static_cast<size_t>(y) * w + x) * 3 + k] =
            img.pixels[(static_cast<size_t>(sy) * img.width + sx) * 3 + k];
      }
    }
  }
  return out;
}

TEST(X11Capture, MatchesWhatImageMagickSees) {
  if (!on_path("Xvfb") || !on_path("import")) GTEST_SKIP() << "Xvfb or ImageMagick missing";
  constexpr int kW = 320, kH = 200;
  OwnXvfb xvfb(kW, kH);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  Painter painter(xvfb.display(), kW, kH);

  test::TempDir dir;
  auto runner = make_posix_process_runner();
  std::string shot = (dir / "root.png").string();
  ProcessResult r = runner->run(
      {"import", "-display", xvfb.display(), "-silent", "-window", "root", "png24:" + shot}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  RgbImage expected = decode_png_rgb(*read_text_file(shot));
  ASSERT_EQ(expected.width, kW);
  ASSERT_EQ(expected.height, kH);
  std::set<uint32_t> colours;  // the painting arrived: a blank screen would prove nothing
  for (size_t i = 0; i < expected.pixels.size(); i += 3) {
    colours.insert(uint32_t{expected.pixels[i]} << 16 | expected.pixels[i + 1] << 8 |
                   expected.pixels[i + 2]);
  }
  EXPECT_GT(colours.size(), 100u);

  for (bool shm : {true, false}) {
    auto grabber = make_x11_screen_grabber(xvfb.display(), shm);
    RgbImage grabbed;
    grabber->grab_screen(grabbed);
    EXPECT_EQ(grabbed, expected) << (shm ? "shared memory" : "plain request");
    grabber->grab_screen(grabbed);  // again, into the same buffers
    EXPECT_EQ(grabbed, expected);
    EXPECT_EQ(grabber->screen_size(), std::make_pair(kW, kH));
    EXPECT_EQ(grabber->pointer_position(), std::make_pair(37, 53));
    // A rectangle reaching past the screen is black outside it.
    grabber->grab_rect(-10, 150, 40, 60, grabbed);
    EXPECT_EQ(grabbed, crop(expected, -10, 150, 40, 60));
  }

  // The whole capture path: the default grab as one PNG image.
  auto grabber = make_x11_screen_grabber(xvfb.display());
  ScreenCapture capture(Os::Other, {.grabber = grabber.get()});
  auto monitors = capture.enumerate_windows_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, kW);
  auto images = capture.capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].llm_label(1, 1), "第 1/1 张截图：显示器 1，主显示器，尺寸 320x200");
  EXPECT_EQ(decode_png_rgb(images[0].png_bytes()), expected);
  EXPECT_EQ(capture.get_cursor_pos(), std::make_pair(37, 53));
}

TEST(X11Capture, MissingDisplayIsACaptureError) {
  // A display number nobody serves: no socket under /tmp/.X11-unix.
  int n = 4000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  auto grabber = make_x11_screen_grabber(":" + std::to_string(n));
  RgbImage img;
  EXPECT_THROW(grabber->grab_screen(img), CaptureError);
  EXPECT_THROW(grabber->screen_size(), CaptureError);
  EXPECT_EQ(grabber->pointer_position(), std::nullopt);
  ScreenCapture capture(Os::Other, {.grabber = grabber.get()});
  EXPECT_THROW(capture.capture_selected_monitor_images(std::nullopt), CaptureError);
  EXPECT_EQ(capture.get_cursor_pos(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace kestrel
