// The privacy step on a real X desktop: Xvfb with the openbox window manager (which keeps
// the EWMH stacking list and frame extents) and windows of chosen classes and titles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/window_redaction.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/linux/x11_window_list.h"
#include "kestrel/native/process_runner.h"
#include "support/own_xvfb.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_desktop.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::on_path;
using test::OwnOpenbox;
using test::OwnXvfb;

constexpr uint32_t kRootColour = 0x204060;

uint32_t pixel(const RgbImage& img, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * img.width + x) * 3;
  return uint32_t{img.pixels[at]} << 16 | img.pixels[at + 1] << 8 | img.pixels[at + 2];
}

bool redaction_grey(uint32_t p) {
  return p == 0x010101u * kRedactionGrey || p == 0x010101u * kRedactionLabelGrey;
}

struct Rig {
  OwnXvfb xvfb{400, 200};
  std::optional<OwnOpenbox> wm;
  std::optional<Desktop> desktop;
  test::TempDir dir;
  PrivacyRules rules{dir / "privacy_rules.json"};
  std::unique_ptr<WindowList> windows;
  std::unique_ptr<MonitorLayout> layout;
  std::unique_ptr<ScreenGrabber> grabber;
  std::optional<WindowRedaction> redaction;
  std::optional<ScreenCapture> capture;
  std::optional<ScreenCapture> plain;  // the same screens without the privacy step

  bool start() {
    if (xvfb.display().empty()) return false;
    auto runner = make_posix_process_runner();
    // Two monitors side by side, 200x200 each.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"L", "200/50x200/50+0+0", "screen"},
          std::vector<std::string>{"R", "200/50x200/50+200+0", "none"}}) {
      std::vector<std::string> argv = {"xrandr", "-display", xvfb.display(), "--setmonitor"};
      argv.insert(argv.end(), args.begin(), args.end());
      if (runner->run(argv, 30s).exit_code != 0) return false;
    }
    wm.emplace(xvfb.display());
    desktop.emplace(xvfb.display(), kRootColour);
    windows = make_x11_window_list(xvfb.display());
    layout = make_x11_monitor_layout(xvfb.display());
    grabber = make_x11_screen_grabber(xvfb.display());
    redaction.emplace(windows.get(), rules);
    capture.emplace(
        Os::Linux, CaptureFacilities{
                       .grabber = grabber.get(), .layout = layout.get(), .redaction = &*redaction});
    plain.emplace(Os::Linux, CaptureFacilities{.grabber = grabber.get(), .layout = layout.get()});
    // openbox owns the desktop once it publishes its stacking list.
    return wm->started() && test::wait_for_condition([&] {
             try {
               windows->windows();
               return true;
             } catch (...) {
               return false;
             }
           });
  }

  // Waits until the window manager shows `count` windows.
  bool shown(size_t count) {
    return test::wait_for_condition([&] {
      auto list = windows->windows();
      size_t visible = 0;
      for (const auto& w : list) visible += w.visible ? 1 : 0;
      return visible == count;
    });
  }
};

TEST(X11WindowRedaction, ExcludedWindowsAreGreyAndEveryOtherPixelIsUnchanged) {
  if (!on_path("Xvfb") || !on_path("xrandr") || !on_path("openbox")) {
    GTEST_SKIP() << "Xvfb, xrandr or openbox missing";
  }
  Rig rig;
  ASSERT_TRUE(rig.start()) << "Xvfb, monitors or openbox did not start";
  ASSERT_TRUE(rig.rules
                  .save(Json::parse(R"([
      {"target": "app", "match": "text", "pattern": "KeePassXC"},
      {"target": "title", "match": "regex", "pattern": "^账单 \\d+$"}])"))
                  .ok);

  // A password manager spanning both monitors; a normal window above part of it; a
  // window hidden by its title on the right; a normal one that touches nothing.
  rig.desktop->open({50, 40, 200, 100, 0xff0000, "keepassxc", "KeePassXC", "Passwords"});
  rig.desktop->open({180, 20, 60, 60, 0x00ff00, "xterm", "XTerm", "shell"});
  rig.desktop->open({300, 150, 60, 30, 0x0000ff, "mail", "Mail", "账单 42"});
  rig.desktop->open({10, 160, 30, 30, 0xffff00, "xterm", "XTerm", "账单 42 - draft"});
  ASSERT_TRUE(rig.shown(4));

  const auto list = rig.windows->windows();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].class_name, "KeePassXC");
  EXPECT_EQ(list[0].instance, "keepassxc");
  EXPECT_EQ(list[2].title, "账单 42");
  EXPECT_EQ((std::vector<int>{list[0].left, list[0].top, list[0].width, list[0].height}),
            (std::vector<int>{50, 40, 200, 100}));

  const auto images = rig.capture->capture_selected_monitor_images(std::nullopt);
  const auto reference = rig.plain->capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(reference.size(), 2u);
  EXPECT_EQ(images[0].redacted_regions(), 1);
  EXPECT_EQ(images[1].redacted_regions(), 2);
  EXPECT_EQ(images[1].log_metadata(2, 2)["redacted_regions"], 2);

  auto hidden = [](int x, int y) {
    const bool in_manager = x >= 50 && x < 250 && y >= 40 && y < 140;
    const bool under_shell = x >= 180 && x < 240 && y >= 20 && y < 80;
    const bool bill = x >= 300 && x < 360 && y >= 150 && y < 180;
    return (in_manager && !under_shell) || bill;
  };
  for (int m = 0; m < 2; ++m) {
    const RgbImage got = decode_png_rgb(images[m].png_bytes());
    const RgbImage want = decode_png_rgb(reference[m].png_bytes());
    ASSERT_EQ(got.width, 200);
    int label = 0;
    for (int y = 0; y < got.height; ++y) {
      for (int x = 0; x < got.width; ++x) {
        const int dx = x + m * 200;
        if (hidden(dx, y)) {
          ASSERT_TRUE(redaction_grey(pixel(got, x, y))) << dx << "," << y;
          label += pixel(got, x, y) == 0x010101u * kRedactionLabelGrey;
        } else {
          ASSERT_EQ(pixel(got, x, y), pixel(want, x, y)) << dx << "," << y;
        }
      }
    }
    // Only the left part of the manager is large enough to carry the label.
    if (m == 0) {
      EXPECT_GT(label, 0);
    }
    // The reference really shows the windows: red where the manager is uncovered.
    EXPECT_EQ(pixel(want, m == 0 ? 60 : 45, 100), 0xff0000u);
  }
  EXPECT_EQ(pixel(decode_png_rgb(reference[0].png_bytes()), 190, 30), 0x00ff00u);
}

TEST(X11WindowRedaction, FramesAreHiddenAndMostlyHiddenMonitorsAreNotSent) {
  if (!on_path("Xvfb") || !on_path("xrandr") || !on_path("openbox")) {
    GTEST_SKIP() << "Xvfb, xrandr or openbox missing";
  }
  Rig rig;
  ASSERT_TRUE(rig.start()) << "Xvfb, monitors or openbox did not start";
  // The defaults hide private browsing by title.
  const xcb_window_t browser = rig.desktop->open(
      {40, 60, 100, 80, 0xff00ff, "chromium", "Chromium", "新标签页 - Chromium（无痕）", true});
  ASSERT_TRUE(rig.shown(1));
  // openbox publishes the frame extents once it has framed the window.
  NativeWindow framed;
  ASSERT_TRUE(test::wait_for_condition([&] {
    const auto list = rig.windows->windows();
    if (list.size() != 1) return false;
    framed = list[0];
    return framed.height > 80;
  }));
  // openbox draws a title bar: the hidden rectangle is the frame, larger than the client.
  EXPECT_GT(framed.height, 80);
  EXPECT_GT(framed.width, 100 - 1);
  auto images = rig.capture->capture_selected_monitor_images(std::vector<long long>{0});
  const auto reference = rig.plain->capture_selected_monitor_images(std::vector<long long>{0});
  ASSERT_EQ(images.size(), 1u);
  const RgbImage got = decode_png_rgb(images[0].png_bytes());
  const RgbImage want = decode_png_rgb(reference[0].png_bytes());
  // The title bar is hidden with the rest; the screen shows it where nothing hides it.
  EXPECT_TRUE(redaction_grey(pixel(got, framed.left + framed.width / 2, framed.top + 1)));
  EXPECT_FALSE(redaction_grey(pixel(want, framed.left + framed.width / 2, framed.top + 1)));
  EXPECT_EQ(pixel(want, framed.left + framed.width / 2, framed.top + framed.height / 2), 0xff00ffu);
  for (int y = framed.top; y < framed.top + framed.height; ++y) {
    for (int x = framed.left; x < framed.left + framed.width; ++x) {
      ASSERT_TRUE(redaction_grey(pixel(got, x, y))) << x << "," << y;
    }
  }
  EXPECT_EQ(pixel(got, framed.left - 1, framed.top + 5), kRootColour);
  EXPECT_EQ(pixel(got, framed.left + 5, framed.top + framed.height), kRootColour);
  rig.desktop->close(browser);
  ASSERT_TRUE(rig.shown(0));

  // A password manager filling the right monitor: that monitor is not sent at all.
  rig.desktop->open({200, 0, 200, 200, 0xff0000, "keepassxc", "KeePassXC", "Vault"});
  ASSERT_TRUE(rig.shown(1));
  images = rig.capture->capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].device(), "L");
  EXPECT_EQ(images[0].redacted_regions(), 0);
  EXPECT_THROW(rig.capture->capture_selected_monitor_images(std::vector<long long>{1}),
               PrivacyExcludedError);
}

}  // namespace
}  // namespace kestrel
