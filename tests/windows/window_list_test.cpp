// The window list against Wine's desktop: the test's own windows, in stacking order.
#include "kestrel/native/windows/win32_window_list.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>

#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::ColourWindow;
using testing::pump_messages;
using namespace std::chrono_literals;

// Linear search by exact title. It returns a pointer into `windows`, valid only while that vector
// lives, or null when no title matches, and writes the index to `position` when one is given.
const NativeWindow* find(const std::vector<NativeWindow>& windows, const std::string& title,
                         size_t* position = nullptr) {
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].title == title) {
      if (position) *position = i;
      return &windows[i];
    }
  }
  return nullptr;
}

TEST(Win32WindowList, ListsWindowsBottomFirstWithTheirNames) {
  ColourWindow lower(100, 100, 200, 150, RGB(1, 1, 1), RGB(1, 1, 1), L"NorvaneAI日报助手 下层");
  // Pumping lets the first window be created and shown before the second, so the second ends up
  // above it in stacking order.
  pump_messages(100ms);
  ColourWindow upper(150, 120, 90, 70, RGB(2, 2, 2), RGB(2, 2, 2), L"机密 窗口");
  pump_messages(200ms);
  // Makes the upper window the focused one, which the focused checks below rely on.
  SetForegroundWindow(upper.handle());
  pump_messages(100ms);

  auto list = make_win32_window_list();
  // Expects all four abilities reported as available.
  EXPECT_EQ(list->abilities(), (WindowListAbilities{true, true, true, true}));
  const auto windows = list->windows();
  size_t lower_at = 0, upper_at = 0;
  const NativeWindow* l = find(windows, "NorvaneAI日报助手 下层", &lower_at);
  const NativeWindow* u = find(windows, "机密 窗口", &upper_at);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_LT(lower_at, upper_at);  // the later window lies on top
  EXPECT_EQ((std::array{l->left, l->top, l->width, l->height}), (std::array{100, 100, 200, 150}));
  EXPECT_EQ((std::array{u->left, u->top, u->width, u->height}), (std::array{150, 120, 90, 70}));
  EXPECT_EQ(u->class_name, "KestrelTestColourWindow");
  EXPECT_EQ(u->instance, "windows_layer_tests");
  EXPECT_EQ(u->app_id, "windows_layer_tests.exe");
  EXPECT_TRUE(u->visible);
  EXPECT_TRUE(u->focused);
  EXPECT_FALSE(l->focused);

  // Minimising and hiding are two separate cases: a minimised window stays in the list but is not
  // visible, while a hidden one drops out.
  ShowWindow(lower.handle(), SW_MINIMIZE);
  ShowWindow(upper.handle(), SW_HIDE);
  pump_messages(200ms);
  const auto after = list->windows();
  l = find(after, "NorvaneAI日报助手 下层");
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->visible);                      // minimised: listed, not in view
  EXPECT_EQ(find(after, "机密 窗口"), nullptr);  // hidden: not listed
}

}  // namespace
}  // namespace kestrel::windows
