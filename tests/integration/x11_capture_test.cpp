#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "support/own_xvfb.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::on_path;
using test::OwnXvfb;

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

// Solid windows of chosen colours at chosen places; they stay while the object lives.
class SolidWindows {
 public:
  struct Rect {
    int x, y, w, h;
    uint32_t rgb;
  };
  SolidWindows(const std::string& display, const std::vector<Rect>& rects) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    for (const auto& r : rects) {
      xcb_window_t win = xcb_generate_id(conn_);
      uint32_t values[] = {r.rgb, 1};
      xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(r.x),
                        static_cast<int16_t>(r.y), static_cast<uint16_t>(r.w),
                        static_cast<uint16_t>(r.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
      xcb_map_window(conn_, win);
    }
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~SolidWindows() { xcb_disconnect(conn_); }

 private:
  xcb_connection_t* conn_;
};

bool all_pixels(const RgbImage& img, uint32_t rgb) {
  for (size_t i = 0; i < img.pixels.size(); i += 3) {
    const uint32_t p = uint32_t{img.pixels[i]} << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2];
    if (p != rgb) return false;
  }
  return !img.pixels.empty();
}

TEST(X11Capture, EachRandrMonitorIsItsOwnImage) {
  if (!on_path("Xvfb") || !on_path("xrandr")) GTEST_SKIP() << "Xvfb or xrandr missing";
  // Xvfb has one output; user-defined monitors split its wide screen in three of
  // different sizes, the last one primary.
  OwnXvfb xvfb(1800, 600);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto layout = make_x11_monitor_layout(xvfb.display());
  auto grabber = make_x11_screen_grabber(xvfb.display());
  ScreenCapture capture(Os::Linux, {.grabber = grabber.get(), .layout = layout.get()});
  // Before the split: the one output, primary by the fallback rule when RandR names none.
  auto before = capture.enumerate_windows_monitors();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].width, 1800);
  EXPECT_TRUE(before[0].is_primary);

  auto runner = make_posix_process_runner();
  for (std::vector<std::string> args :
       {std::vector<std::string>{"LEFT", "700/180x600/150+0+0", "screen"},
        std::vector<std::string>{"MID", "500/130x400/100+700+100", "none"},
        std::vector<std::string>{"*RIGHT", "600/150x600/150+1200+0", "none"}}) {
    std::vector<std::string> argv = {"xrandr", "-display", xvfb.display(), "--setmonitor"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = runner->run(argv, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  }
  SolidWindows windows(
      xvfb.display(),
      {{0, 0, 700, 600, 0xff0000}, {700, 0, 500, 600, 0x00ff00}, {1200, 0, 600, 600, 0x0000ff}});

  auto monitors = capture.enumerate_windows_monitors();
  ASSERT_EQ(monitors.size(), 3u);
  std::map<std::string, MonitorRecord> by_name;
  for (size_t i = 0; i < monitors.size(); ++i) {
    EXPECT_EQ(monitors[i].index, static_cast<int>(i));
    by_name[monitors[i].device] = monitors[i];
  }
  ASSERT_EQ(by_name.count("MID"), 1u);
  EXPECT_EQ(by_name["MID"].left, 700);
  EXPECT_EQ(by_name["MID"].top, 100);
  EXPECT_EQ(by_name["MID"].right, 1200);
  EXPECT_EQ(by_name["MID"].bottom, 500);
  EXPECT_TRUE(by_name["RIGHT"].is_primary);
  EXPECT_FALSE(by_name["LEFT"].is_primary);

  const std::map<std::string, uint32_t> colour = {
      {"LEFT", 0xff0000}, {"MID", 0x00ff00}, {"RIGHT", 0x0000ff}};
  auto images = capture.capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 3u);
  for (const auto& image : images) {
    const MonitorRecord& m = monitors[static_cast<size_t>(image.monitor_index())];
    RgbImage pixels = decode_png_rgb(image.png_bytes());
    EXPECT_EQ(pixels.width, m.width) << m.device;
    EXPECT_EQ(pixels.height, m.height) << m.device;
    EXPECT_TRUE(all_pixels(pixels, colour.at(m.device))) << m.device;
    EXPECT_EQ(image.device(), m.device);
  }
  // A selection captures only the monitors it names.
  const long long mid_index = by_name["MID"].index;
  auto one = capture.capture_selected_monitor_images(std::vector<long long>{mid_index});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].device(), "MID");
  EXPECT_NE(one[0].llm_label(1, 1).find("尺寸 500x400，设备：MID"), std::string::npos)
      << one[0].llm_label(1, 1);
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
  auto layout = make_x11_monitor_layout(":" + std::to_string(n));
  EXPECT_THROW(layout->monitors(), CaptureError);
}

}  // namespace
}  // namespace kestrel
