// The notification-area icon against Wine: added, its menu chosen from, removed.
#include "kestrel/native/windows/notification_area_tray.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

RgbaImage square(uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage image{32, 32, {}};
  for (int i = 0; i < 32 * 32; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

struct Calls {
  std::atomic<int> show{0}, pause{0}, resume{0}, quit{0};
};

TrayIconSetup setup_for(Calls& calls, std::function<void()> on_quit = {}) {
  TrayIconSetup setup;
  setup.id = "kestrel_assistant";
  setup.title = "NorvaneAI日报助手";
  setup.image = square(200, 30, 30);
  setup.paused_image = square(30, 30, 200);
  // problem_image left empty: the recording picture stands in
  setup.items = {
      {"显示窗口", [&calls] { ++calls.show; }, {}, false},
      {"暂停记录", {}, {{"暂停 15 分钟", [&calls] { ++calls.pause; }, {}, false}}, false},
      {"恢复记录", [&calls] { ++calls.resume; }, {}, true},
      {"退出程序",
       [&calls, on_quit] {
         ++calls.quit;
         if (on_quit) on_quit();
       },
       {},
       false},
  };
  return setup;
}

HWND icon_window() {
  return FindWindowW(kNotifyIconWindowClass, nullptr);
}

// Opens the icon's menu as a right click does and walks it with the keyboard: `ups` times
// up from the bottom, then Return.
void choose_from_bottom(int ups) {
  const HWND window = icon_window();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_APP + 1, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr; }));
  for (int i = 0; i < ups; ++i) PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

TEST(NotificationAreaTray, IconIsAddedChosenFromAndRemoved) {
  auto facility = make_notification_area_tray();
  EXPECT_EQ(facility->unavailable_reason(), std::nullopt);
  Calls calls;
  auto icon = facility->start(setup_for(calls));
  ASSERT_NE(icon_window(), nullptr);

  // A left click does nothing: the menu has no default item.
  PostMessageW(icon_window(), WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  choose_from_bottom(1);  // 退出程序, the last item while recording
  EXPECT_TRUE(eventually([&] { return calls.quit == 1; }));
  EXPECT_EQ(calls.show + calls.pause + calls.resume, 0);

  // While paused the resume item is there, right above the last one.
  icon->show_state(TrayState::Paused,
                   "NorvaneAI日报助手 - 已暂停（" + std::string(200, 'x') + "）");
  choose_from_bottom(2);
  EXPECT_TRUE(eventually([&] { return calls.resume == 1; }));
  icon->show_state(TrayState::Problem, "NorvaneAI日报助手 - 未在记录");

  icon->stop();
  EXPECT_EQ(icon_window(), nullptr);
  icon->stop();  // again: nothing happens
  icon.reset();
}

TEST(NotificationAreaTray, QuittingFromTheMenuMayStopTheIcon) {
  // Quitting stops the tray from inside the menu action, on the icon's own thread.
  Calls calls;
  std::unique_ptr<TrayIcon> icon;
  std::atomic<bool> stopped{false};
  icon = make_notification_area_tray()->start(setup_for(calls, [&] {
    icon->stop();
    stopped = true;
  }));
  choose_from_bottom(1);
  EXPECT_TRUE(eventually([&] { return stopped && icon_window() == nullptr; }));
  icon.reset();
}

TEST(NotificationAreaTray, LargeImagesAreAveragedDownWithoutDarkFringes) {
  // 4x4 -> 2x2; each target pixel covers a 2x2 block. Top left: two opaque red pixels and
  // two transparent black ones, which must not darken the red. Bottom right: white and
  // black, fully opaque, average to grey.
  RgbaImage image{4, 4, std::vector<uint8_t>(4 * 4 * 4, 0)};
  auto set = [&](int x, int y, std::array<uint8_t, 4> rgba) {
    std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + (y * 4 + x) * 4);
  };
  set(0, 0, {255, 0, 0, 255});
  set(1, 1, {255, 0, 0, 255});
  for (int y = 2; y < 4; ++y) {
    set(2, y, {255, 255, 255, 255});
    set(3, y, {0, 0, 0, 255});
  }
  const RgbaImage small = fit_tray_image(image, 2, 2);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = small.pixels.data() + (y * small.width + x) * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  ASSERT_EQ(small.width, 2);
  ASSERT_EQ(small.height, 2);
  EXPECT_EQ(pixel(0, 0), 0xFF00007Fu);  // red at half coverage
  EXPECT_EQ(pixel(1, 0), 0x00000000u);  // nothing there
  EXPECT_EQ(pixel(1, 1), 0x7F7F7FFFu);
  // Already small enough: unchanged.
  EXPECT_EQ(fit_tray_image(image, 16, 16).pixels, image.pixels);
}

}  // namespace
}  // namespace kestrel::windows
