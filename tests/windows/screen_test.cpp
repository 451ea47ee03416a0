// Monitors, the cursor, input idle and screen capture against Wine's desktop.
// The monitor interface's own constants share their names with windows.h macros: it comes
// first, and below the macros stand for both (same values).
#include "kestrel/native/windows/user32_monitor_api.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/windows/gdi_screen_grabber.h"
#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::ColourWindow;
using testing::eventually;
using testing::pump_messages;
using namespace std::chrono_literals;

std::vector<win32::MONITORINFOEXW> monitors_of(win32::MonitorApi& api) {
  struct State {
    win32::MonitorApi* api;
    std::vector<win32::MONITORINFOEXW> seen;
  } state{&api, {}};
  const win32::BOOL ok = api.EnumDisplayMonitors(
      nullptr, nullptr,
      [](win32::HMONITOR monitor, win32::HDC, win32::RECT*, win32::LPARAM data) -> win32::BOOL {
        auto* s = reinterpret_cast<State*>(data);
        win32::MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (s->api->GetMonitorInfoW(monitor, &info)) s->seen.push_back(info);
        return 1;
      },
      reinterpret_cast<win32::LPARAM>(&state));
  EXPECT_TRUE(ok);
  return state.seen;
}

TEST(User32MonitorApi, MonitorsMatchTheDesktop) {
  auto api = win32::make_user32_monitor_api();
  const auto monitors = monitors_of(*api);
  // Wine shows the X screen as one monitor: the primary one, as large as the desktop.
  ASSERT_EQ(monitors.size(), 1u);
  const auto& m = monitors[0];
  EXPECT_EQ(m.dwFlags & MONITORINFOF_PRIMARY, MONITORINFOF_PRIMARY);
  EXPECT_EQ(m.rcMonitor.left, api->GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(m.rcMonitor.top, api->GetSystemMetrics(SM_YVIRTUALSCREEN));
  EXPECT_EQ(m.rcMonitor.right - m.rcMonitor.left, api->GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(m.rcMonitor.bottom - m.rcMonitor.top, api->GetSystemMetrics(SM_CYVIRTUALSCREEN));
  EXPECT_EQ(m.rcMonitor.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(m.rcMonitor.bottom, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(std::u16string(m.szDevice).rfind(u"\\\\.\\DISPLAY", 0), 0u);
}

TEST(User32MonitorApi, EnumerationStopsWhenTheProcedureSaysSo) {
  auto api = win32::make_user32_monitor_api();
  int calls = 0;
  api->EnumDisplayMonitors(
      nullptr, nullptr,
      [](win32::HMONITOR, win32::HDC, win32::RECT* rect, win32::LPARAM data) -> win32::BOOL {
        ++*reinterpret_cast<int*>(data);
        return rect != nullptr ? 0 : 1;
      },
      reinterpret_cast<win32::LPARAM>(&calls));
  EXPECT_EQ(calls, 1);
}

TEST(User32MonitorApi, CursorFollowsTheSystemPointer) {
  auto api = win32::make_user32_monitor_api();
  ASSERT_TRUE(SetCursorPos(123, 234));
  win32::POINT p{-1, -1};
  EXPECT_TRUE(eventually([&] { return api->GetCursorPos(&p) && p.x == 123 && p.y == 234; }))
      << p.x << "," << p.y;
  EXPECT_EQ(make_gdi_screen_grabber()->pointer_position(), std::make_pair(123, 234));
}

TEST(User32MonitorApi, InputIdleRestartsAtInput) {
  auto api = win32::make_user32_monitor_api();
  win32::LASTINPUTINFO before{sizeof(win32::LASTINPUTINFO), 0};
  ASSERT_TRUE(api->GetLastInputInfo(&before));
  Sleep(50);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dx = 5;
  move.mi.dy = 5;
  move.mi.dwFlags = MOUSEEVENTF_MOVE;
  ASSERT_EQ(SendInput(1, &move, sizeof move), 1u);
  win32::LASTINPUTINFO after{sizeof(win32::LASTINPUTINFO), 0};
  EXPECT_TRUE(
      eventually([&] { return api->GetLastInputInfo(&after) && after.dwTime != before.dwTime; }));
  // Tick counts wrap at 2^32: the difference is taken in 32 bits, as the idle logic does.
  EXPECT_LT(static_cast<uint32_t>(api->GetTickCount() - after.dwTime), 5000u);
}

// The pixel at (x, y) of an RGB image as 0xRRGGBB.
uint32_t pixel(const RgbImage& image, int x, int y) {
  const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST(GdiScreenGrabber, CapturesWhatAWindowPainted) {
  // Colours whose channels differ, so a swapped red and blue shows.
  ColourWindow window(200, 150, 120, 80, RGB(0xE0, 0x30, 0x10), RGB(0x10, 0x80, 0xF0));
  pump_messages(300ms);
  auto grabber = make_gdi_screen_grabber();
  RgbImage image;
  ASSERT_TRUE(eventually([&] {
    pump_messages();
    grabber->grab_rect(190, 140, 140, 100, image);
    return pixel(image, 15, 15) == 0xE03010;
  })) << std::hex
      << pixel(image, 15, 15);
  ASSERT_EQ(image.width, 140);
  ASSERT_EQ(image.height, 100);
  ASSERT_EQ(image.pixels.size(), 140u * 100u * 3u);
  // Window corners and both halves, the rectangle's own origin being (190, 140).
  EXPECT_EQ(pixel(image, 10, 10), 0xE03010u);
  EXPECT_EQ(pixel(image, 69, 89), 0xE03010u);
  EXPECT_EQ(pixel(image, 70, 10), 0x1080F0u);
  EXPECT_EQ(pixel(image, 129, 89), 0x1080F0u);
  EXPECT_NE(pixel(image, 9, 9), 0xE03010u);  // outside the window
}

TEST(GdiScreenGrabber, PartsOffTheDesktopAreBlack) {
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  ColourWindow window(width - 40, 0, 40, 40, RGB(0x20, 0xC0, 0x40), RGB(0x20, 0xC0, 0x40));
  pump_messages(300ms);
  auto grabber = make_gdi_screen_grabber();
  RgbImage image;
  ASSERT_TRUE(eventually([&] {
    pump_messages();
    grabber->grab_rect(width - 20, -10, 40, 30, image);
    return pixel(image, 5, 15) == 0x20C040;
  })) << std::hex
      << pixel(image, 5, 15);
  EXPECT_EQ(pixel(image, 5, 5), 0u);    // above the desktop
  EXPECT_EQ(pixel(image, 25, 15), 0u);  // right of it
  grabber->grab_rect(-500, -500, 10, 10, image);
  EXPECT_EQ(image.pixels, std::vector<uint8_t>(300, 0));
  EXPECT_THROW(grabber->grab_rect(0, 0, 0, 10, image), CaptureError);
}

TEST(GdiScreenGrabber, WholeScreenIsThePrimaryMonitor) {
  auto grabber = make_gdi_screen_grabber();
  const auto size = grabber->screen_size();
  EXPECT_EQ(size, std::make_pair(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  RgbImage image;
  grabber->grab_screen(image);
  EXPECT_EQ(std::make_pair(image.width, image.height), size);
}

}  // namespace
}  // namespace kestrel::windows
