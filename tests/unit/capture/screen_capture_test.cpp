/*
 * Tests ScreenCapture's monitor listing, selection and grabbing per system, using fake Win32,
 * CoreGraphics, grabber and process-runner objects passed in through the constructor options.
 * Selection is first checked on its own through select_monitors, then end to end for each system.
 * Windows reads monitor rectangles and grabs each one; macOS orders displays and runs
 * screencapture once per display into a temporary PNG; other systems take one default grab.
 * Captured images carry the labels and log metadata later sent to the model and to logs, and the
 * cursor tests cover each system's fallback to (0, 0) or to no position.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/util/error_text.h"
#include "support/temp_dir.h"
#include "unit/capture/capture_fakes.h"

namespace kestrel {
namespace {

using test::desktop_picture;
using test::exited;
using test::FakeCoreGraphics;
using test::FakeGrabber;
using test::FakeRunner;
using test::FakeWin32;

// Derives right and bottom from origin and size so expectations stay consistent; monitor(0, -1280,
// 0, 1280, 1024, ...) gives right 0 and bottom 1024.
MonitorRecord monitor(int index, int left, int top, int width, int height, bool primary,
                      std::string device = "") {
  MonitorRecord m;
  m.index = index;
  m.left = left;
  m.top = top;
  m.right = left + width;
  m.bottom = top + height;
  m.width = width;
  m.height = height;
  m.is_primary = primary;
  m.device = std::move(device);
  return m;
}

// Reduces records to their indices so a selection can be compared by content and order.
std::vector<int> indices(const std::vector<MonitorRecord>& ms) {
  std::vector<int> out;
  for (const auto& m : ms) out.push_back(m.index);
  return out;
}

// Runs `fn`, expecting it to throw an error of type E with exactly `text`.
template <typename E, typename Fn>
void expect_error(Fn fn, const std::string& text) {
  // An error of another std::exception type fails the test and shows its text.
  try {
    fn();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong error: " << error_text(e);
  }
}

// No selection picks all monitors; duplicates collapse and the result follows index order ({2, 0,
// 0} gives 0, 2); an empty list is an error, unlike no list; any invalid index fails the whole
// selection, naming the smallest one (-1 out of 7, 1, -1).
TEST(MonitorSelection, FollowsTheRules) {
  std::vector<MonitorRecord> three = {monitor(0, 0, 0, 10, 10, true),
                                      monitor(1, 10, 0, 10, 10, false),
                                      monitor(2, 20, 0, 10, 10, false)};
  struct Case {
    std::optional<std::vector<long long>> selection;
    std::vector<int> picked;
    std::string error;  // a SelectionError's text when not empty
  } cases[] = {
      {std::nullopt, {0, 1, 2}, ""},
      {std::vector<long long>{2, 0, 0}, {0, 2}, ""},
      {std::vector<long long>{1}, {1}, ""},
      {std::vector<long long>{}, {}, "未选择任何显示器"},
      {std::vector<long long>{5}, {}, "无效的显示器索引: 5"},
      // The smallest invalid index is reported.
      {std::vector<long long>{7, 1, -1}, {}, "无效的显示器索引: -1"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(indices(select_monitors(three, c.selection)), c.picked);
    } else {
      expect_error<SelectionError>([&] { select_monitors(three, c.selection); }, c.error);
    }
  }
}

// Monitor index 2 is shown as number 3; "1/2" comes from position and total; the primary note
// appears only for the primary monitor and the device only when it is not empty.
TEST(CapturedImage, LabelAndMetadata) {
  struct Case {
    bool primary;
    std::string device;
    std::string label;
  } cases[] = {
      {true, "\\\\.\\DISPLAY1",
       "第 1/2 张截图：显示器 3，主显示器，尺寸 1920x1080，设备：\\\\.\\DISPLAY1"},
      {false, "", "第 1/2 张截图：显示器 3，尺寸 1920x1080"},
      {false, "CGDisplay 7", "第 1/2 张截图：显示器 3，尺寸 1920x1080，设备：CGDisplay 7"},
  };
  for (const auto& c : cases) {
    CapturedMonitorImage img("png", 2, 1920, 1080, c.primary, c.device);
    EXPECT_EQ(img.display_name(), "显示器 3");
    EXPECT_EQ(img.llm_label(1, 2), c.label);
    Json meta = img.log_metadata(1, 2);
    EXPECT_EQ(meta["device"], c.device);
    EXPECT_EQ(meta["is_primary"], c.primary);
  }
  // Metadata members come in a fixed order, so the compact text is compared whole.
  EXPECT_EQ(dump_compact(CapturedMonitorImage("", 0, 3, 4, false, "").log_metadata(2, 5)),
            R"({"position":2,"total":5,"monitor_index":0,"display_name":"显示器 1","width":3,)"
            R"("height":4,"is_primary":false,"device":""})");
}

// Images are listed in vector order with 1-based positions and a total equal to the count; an
// empty list still reports a count of 0.
TEST(CapturedImage, LogExtraListsImagesInCaptureOrder) {
  std::vector<CapturedMonitorImage> images = {CapturedMonitorImage("a", 0, 10, 20, true, ""),
                                              CapturedMonitorImage("b", 2, 30, 40, false, "d")};
  Json extra = captured_images_log_extra(images);
  EXPECT_EQ(
      dump_compact(extra),
      R"({"capture_mode":"per_monitor_image_array","capture_screenshot_count":2,)"
      R"("capture_images":[{"position":1,"total":2,"monitor_index":0,"display_name":"显示器 1",)"
      R"("width":10,"height":20,"is_primary":true,"device":""},)"
      R"({"position":2,"total":2,"monitor_index":2,"display_name":"显示器 3",)"
      R"("width":30,"height":40,"is_primary":false,"device":"d"}]})");
  EXPECT_EQ(captured_images_log_extra({})["capture_screenshot_count"], 0);
}

// Halves go to the even neighbour on both sides of zero (-0.5 gives 0, -1.5 gives -2) and other
// values go to the nearest integer; NaN and 1e12, which lies outside int, throw CaptureError.
TEST(RoundHalfEven, MatchesPythonRound) {
  struct Case {
    double in;
    int out;
  } cases[] = {{100.5, 100}, {101.5, 102}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {-2.6, -3}, {7, 7}};
  for (auto c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
  EXPECT_THROW(round_half_even(std::nan("")), CaptureError);
  EXPECT_THROW(round_half_even(1e12), CaptureError);
}

// ---------------------------------------------------------------------------------------
// Windows

TEST(WindowsMonitors, KeepSystemOrderAndReadInfo) {
  // Each fake monitor is left, top, right, bottom, then flags and device name; the third one fails
  // its info call. The fourth name starts with a NUL and is 8 UTF-16 units long, and the expected
  // device is the text after that NUL.
  FakeWin32 win;
  win.monitors = {
      {{-1280, 0, 0, 1024}, 0, u"\\\\.\\DISPLAY2"},
      {{0, 0, 1920, 1080}, win32::MONITORINFOF_PRIMARY, std::u16string(u"\\\\.\\DISPLAY1")},
      {{1920, 0, 3840, 1080}, 0, u"gone", /*info_fails=*/true},
      {{1920, 0, 4480, 1440}, 0, std::u16string(u"\0\\\\.\\显示3", 8)},
  };
  ScreenCapture cap(Os::Windows, {.win32 = &win});
  auto ms = cap.enumerate_windows_monitors();
  EXPECT_EQ(win.bad_size_calls, 0);
  // Skipping the failed monitor renumbers the later one to index 2, so indices stay dense.
  ASSERT_EQ(ms.size(), 3u);  // the monitor whose information fails is skipped
  EXPECT_EQ(ms[0], monitor(0, -1280, 0, 1280, 1024, false, "\\\\.\\DISPLAY2"));
  EXPECT_EQ(ms[1], monitor(1, 0, 0, 1920, 1080, true, "\\\\.\\DISPLAY1"));
  EXPECT_EQ(ms[2], monitor(2, 1920, 0, 2560, 1440, false, "\\\\.\\显示3"));
  EXPECT_EQ(dump_compact(ms[1].to_json()),
            R"({"index":1,"left":0,"top":0,"right":1920,"bottom":1080,"width":1920,)"
            R"("height":1080,"is_primary":true,"device":"\\\\.\\DISPLAY1"})");
}

// Selecting 2, 0, 0 grabs monitors 0 and 2 once each, in index order. The grabber receives left,
// top, width, height: the third rectangle (-30, -10, 0, 14) becomes (-30, -10, 30, 24).
TEST(WindowsCapture, GrabsEachSelectedRectangle) {
  FakeWin32 win;
  win.monitors = {{{0, 0, 40, 30}, win32::MONITORINFOF_PRIMARY, u"\\\\.\\DISPLAY1"},
                  {{40, 0, 72, 20}, 0, u"\\\\.\\DISPLAY2"},
                  {{-30, -10, 0, 14}, 0, u""}};
  FakeGrabber grabber;
  ScreenCapture cap(Os::Windows, {.grabber = &grabber, .win32 = &win});
  auto images = cap.capture_selected_monitor_images(std::vector<long long>{2, 0, 0});
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(grabber.rect_calls,
            (std::vector<std::vector<int>>{{0, 0, 40, 30}, {-30, -10, 30, 24}}));
  EXPECT_EQ(images[0].llm_label(1, 2),
            "第 1/2 张截图：显示器 1，主显示器，尺寸 40x30，设备：\\\\.\\DISPLAY1");
  EXPECT_EQ(images[1].llm_label(2, 2), "第 2/2 张截图：显示器 3，尺寸 30x24");
  // desktop_picture draws pixels from desktop coordinates, so a matching decode proves the right
  // region was encoded.
  EXPECT_EQ(decode_png_rgb(images[0].png_bytes()), desktop_picture(0, 0, 40, 30));
  EXPECT_EQ(decode_png_rgb(images[1].png_bytes()), desktop_picture(-30, -10, 30, 24));

  EXPECT_EQ(cap.capture_selected_monitor_images(std::nullopt).size(), 3u);
  expect_error<SelectionError>(
      [&] { cap.capture_selected_monitor_images(std::vector<long long>{}); }, "未选择任何显示器");

  // A monitor without area gives no image to encode.
  win.monitors.push_back({{100, 0, 100, 10}, 0, u""});
  // A zero-width rectangle (left and right both 100) fails as a capture error, not as a selection
  // error.
  expect_error<CaptureError>(
      [&] { cap.capture_selected_monitor_images(std::vector<long long>{3}); }, "截图为空");

  // With no monitors even an unrestricted selection fails instead of returning an empty list.
  win.monitors.clear();
  expect_error<CaptureError>([&] { cap.capture_selected_monitor_images(std::nullopt); },
                             "未检测到显示器");
}

// Windows returns the reported position as is, negatives included, and (0, 0) when the call fails.
// macOS rounds halves to even (100.5 to 100, 101.5 to 102, -3.5 to -4); NaN and a null event give
// (0, 0). Elsewhere the grabber's pointer is used, and (0, 0) is returned when it has none or
// there is no grabber.
TEST(Cursor, EachSystemAndItsFailures) {
  FakeWin32 win;
  win.cursor = {-5, 700};
  ScreenCapture windows(Os::Windows, {.win32 = &win});
  EXPECT_EQ(windows.get_cursor_pos(), std::make_pair(-5, 700));
  win.cursor_ok = false;
  EXPECT_EQ(windows.get_cursor_pos(), std::make_pair(0, 0));

  FakeCoreGraphics cg;
  ScreenCapture mac(Os::MacOS, {.core_graphics = &cg});
  cg.location = {100.5, 200.5};
  EXPECT_EQ(mac.get_cursor_pos(), std::make_pair(100, 200));
  cg.location = {101.5, -3.5};
  EXPECT_EQ(mac.get_cursor_pos(), std::make_pair(102, -4));
  cg.location = {std::nan(""), 1};
  EXPECT_EQ(mac.get_cursor_pos(), std::make_pair(0, 0));
  EXPECT_EQ(cg.released, cg.created);  // released on the failing path too
  cg.event_null = true;
  EXPECT_EQ(mac.get_cursor_pos(), std::make_pair(0, 0));

  FakeGrabber grabber;
  ScreenCapture other(Os::Other, {.grabber = &grabber});
  grabber.pointer = std::make_pair(640, 480);
  EXPECT_EQ(other.get_cursor_pos(), std::make_pair(640, 480));
  grabber.pointer.reset();
  EXPECT_EQ(other.get_cursor_pos(), std::make_pair(0, 0));
  EXPECT_EQ(ScreenCapture(Os::Other, {}).get_cursor_pos(), std::make_pair(0, 0));
}

// cursor_position returns an optional: with pointer_hidden it is empty whatever the grabber
// reports; otherwise it matches get_cursor_pos, including the (0, 0) fallback.
TEST(Cursor, AWaylandSessionGivesNoPositionWhateverXwaylandsPointerSays) {
  FakeGrabber grabber;
  grabber.pointer = std::make_pair(640, 480);
  ScreenCapture x11(Os::Linux, {.grabber = &grabber});
  EXPECT_EQ(x11.cursor_position(), std::make_pair(640, 480));
  grabber.pointer.reset();
  EXPECT_EQ(x11.cursor_position(), std::make_pair(0, 0));  // unreadable X pointer: as before

  grabber.pointer = std::make_pair(640, 480);
  ScreenCapture wayland(Os::Linux, {.grabber = &grabber, .pointer_hidden = true});
  EXPECT_EQ(wayland.cursor_position(), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// macOS

macos::CGRect rect(double x, double y, double w, double h) {
  // CGRect is origin then size, so the arguments are x, y, width, height.
  return {{x, y}, {w, h}};
}

// Order is main display first, then by top, then by left: display 3 at top -1080.5 precedes 7 and
// 9 at top 0, and 7 at left -1920 precedes 9. On Os::MacOS the generic listing returns these
// displays.
TEST(MacMonitors, MainFirstThenTopThenLeft) {
  FakeCoreGraphics cg;
  cg.main_id = 5;
  cg.displays = {{9, rect(2560, 0, 1920, 1080)},
                 {7, rect(-1920, 0, 1920, 1080)},  // same top as 9, further left
                 {5, rect(0, 0, 2560, 1440)},
                 {3, rect(0, -1080.5, 1919.5, 1080.5)}};
  ScreenCapture cap(Os::MacOS, {.core_graphics = &cg});
  auto ms = cap.enumerate_windows_monitors();
  ASSERT_EQ(ms.size(), 4u);
  std::vector<uint32_t> order;
  for (const auto& m : ms) {
    order.push_back(*m.display_id);
    EXPECT_EQ(m.capture_display_number, m.index + 1);
    EXPECT_EQ(m.device, "CGDisplay " + std::to_string(*m.display_id));
    EXPECT_EQ(m.is_primary, *m.display_id == 5u);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 3, 7, 9}));
  // Halves round to the even neighbour; right and bottom follow from the rounded values.
  EXPECT_EQ(ms[1].left, 0);
  EXPECT_EQ(ms[1].top, -1080);
  EXPECT_EQ(ms[1].width, 1920);
  EXPECT_EQ(ms[1].height, 1080);
  EXPECT_EQ(ms[1].bottom, 0);
  EXPECT_EQ(dump_compact(ms[0].to_json()),
            R"({"index":0,"left":0,"top":0,"right":2560,"bottom":1440,"width":2560,)"
            R"("height":1440,"is_primary":true,"device":"CGDisplay 5","display_id":5,)"
            R"("capture_display_number":1})");

  // A non-zero status from the display list call becomes a CaptureError carrying that code.
  cg.list_error = 1001;
  expect_error<CaptureError>([&] { cap.enumerate_macos_monitors(); },
                             "CGGetActiveDisplayList failed: 1001");
}

// A display left of the main one still gets number 2, because the main display always comes first.
TEST(MacMonitors, SecondDisplayLeftOfMainIsNumberTwo) {
  FakeCoreGraphics cg;
  cg.main_id = 1;
  cg.displays = {{2, rect(-1440, 0, 1440, 900)}, {1, rect(0, 0, 1512, 982)}};
  auto ms = ScreenCapture(Os::MacOS, {.core_graphics = &cg}).enumerate_macos_monitors();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].display_id, 1u);
  EXPECT_EQ(ms[0].capture_display_number, 1);
  EXPECT_EQ(ms[1].display_id, 2u);
  EXPECT_EQ(ms[1].index, 1);
  EXPECT_EQ(ms[1].capture_display_number, 2);
}

// cg and runner are declared before cap, so they exist when cap stores their addresses. Display 1
// is the main display at 16x10 points; display 2 is 8x8.
struct MacRig {
  FakeCoreGraphics cg;
  FakeRunner runner;
  ScreenCapture cap{Os::MacOS, {.core_graphics = &cg, .process_runner = &runner}};
  MacRig() {
    cg.main_id = 1;
    cg.displays = {{1, rect(0, 0, 16, 10)}, {2, rect(16, 0, 8, 8)}};
  }
};

// Binary mode keeps PNG bytes from newline translation on Windows.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The handler reads the display number after "-D" and writes a 32x20 PNG to the output path, twice
// display 2's 8x8 points in width. Selecting index 1 must run "-D 2" and report the image's pixel
// size, not the point size.
TEST(MacCapture, RunsScreencaptureAndUsesPixelSize) {
  MacRig rig;
  PngEncoder enc;
  // A high-density display: twice the points in each direction.
  rig.runner.handler = [&](const std::vector<std::string>& argv) {
    int number = std::stoi(argv[5]);
    write_file(argv.back(), enc.encode(desktop_picture(number, 0, 32, 20)));
    return exited(0);
  };
  auto images = rig.cap.capture_selected_monitor_images(std::vector<long long>{1});
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(rig.runner.calls.size(), 1u);
  const auto& argv = rig.runner.calls[0];
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
            (std::vector<std::string>{"screencapture", "-x", "-t", "png", "-D", "2"}));
  std::filesystem::path tmp = argv.back();
  EXPECT_EQ(tmp.extension(), ".png");
  // Compared as folders: Windows gives the temporary folder with a closing separator.
  EXPECT_EQ((tmp.parent_path() / "").lexically_normal(),
            (std::filesystem::temp_directory_path() / "").lexically_normal());
  // The temporary path must not exist before the run and must be removed after the image is read.
  EXPECT_FALSE(rig.runner.file_existed_at_start[0]);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(rig.runner.last_timeout, std::chrono::seconds(30));
  EXPECT_EQ(images[0].width(), 32);
  EXPECT_EQ(images[0].height(), 20);
  EXPECT_EQ(images[0].llm_label(1, 1), "第 1/1 张截图：显示器 2，尺寸 32x20，设备：CGDisplay 2");
  EXPECT_EQ(decode_png_rgb(images[0].png_bytes()), desktop_picture(2, 0, 32, 20));

  // Every monitor gets its own run and temporary file.
  rig.runner.calls.clear();
  // Two monitors mean two runs with distinct temporary paths, numbered 1 and 2.
  EXPECT_EQ(rig.cap.capture_selected_monitor_images(std::nullopt).size(), 2u);
  ASSERT_EQ(rig.runner.calls.size(), 2u);
  EXPECT_EQ(rig.runner.calls[0][5], "1");
  EXPECT_EQ(rig.runner.calls[1][5], "2");
  EXPECT_NE(rig.runner.calls[0].back(), rig.runner.calls[1].back());
}

TEST(MacCapture, FailuresAreCaptureErrorsAndLeaveNoFile) {
  PngEncoder enc;
  std::string good_png = enc.encode(desktop_picture(0, 0, 4, 4));
  // A timed-out run is modelled as an exit flagged timed_out; a run that never started carries
  // only an error text.
  ProcessResult timed_out = exited(-9);
  timed_out.timed_out = true;
  ProcessResult not_started;
  not_started.error = "FileNotFoundError: [Errno 2] No such file or directory: 'screencapture'";
  struct Case {
    ProcessResult result;
    std::string file;  // written before the run answers ("" = none)
    std::string text;  // expected error text
    // Non-empty stderr is trimmed and wins even when a good file was written; blank stderr falls
    // back to trimmed stdout; with neither, the exit code is reported. A clean exit with no file
    // points to the permission, a non-PNG file is an ImageDecodeError, a timeout is
    // TimeoutExpired, and a start failure passes its text through.
    std::string kind;
  } cases[] = {
      {exited(1, "", " could not create image from display\n"), good_png,
       "could not create image from display", "CaptureError"},
      {exited(2, "  usage text \n", "  "), "", "usage text", "CaptureError"},
      {exited(1), "", "screencapture 失败，退出码 1", "CaptureError"},
      {exited(0), "", "screencapture 未生成截图文件，请检查 macOS「屏幕录制」权限", "CaptureError"},
      {exited(0), "\x01", "", "ImageDecodeError"},
      {timed_out, good_png, "screencapture 超过 30 秒未完成", "TimeoutExpired"},
      {not_started, "", not_started.error, "CaptureError"},
  };
  for (const auto& c : cases) {
    MacRig rig;
    std::string path;
    rig.runner.handler = [&](const std::vector<std::string>& argv) {
      path = argv.back();
      // "\x01" marks a case whose file gets bytes that are not a PNG.
      if (!c.file.empty()) write_file(path, c.file == "\x01" ? "not a png" : c.file);
      return c.result;
    };
    try {
      rig.cap.capture_selected_monitor_images(std::nullopt);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SelectionError& e) {
      ADD_FAILURE() << "a capture failure must not be a selection error: " << e.what();
    } catch (const CaptureError& e) {
      // All kinds are caught as CaptureError; kind() tells them apart, and an empty expected text
      // skips the message check.
      EXPECT_EQ(std::string(e.kind()), c.kind) << e.what();
      if (!c.text.empty()) {
        EXPECT_EQ(std::string(e.what()), c.text);
      }
    }
    // The first failing display stops the capture, so only one run happens and its temporary file
    // must be gone.
    EXPECT_EQ(rig.runner.calls.size(), 1u) << "a failure ends the whole capture";
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << c.text;
  }

  // An empty file counts as no file.
  MacRig rig;
  rig.runner.handler = [&](const std::vector<std::string>& argv) {
    write_file(argv.back(), "");
    return exited(0);
  };
  expect_error<CaptureError>([&] { rig.cap.capture_selected_monitor_images(std::nullopt); },
                             "screencapture 未生成截图文件，请检查 macOS「屏幕录制」权限");
}

// The frameworks are looked up with dlopen, which only POSIX systems have.
#ifndef _WIN32
TEST(MacFrameworks, MissingFrameworksAreCaptureErrors) {
  // Uses the real dlopen-backed API; away from macOS the framework path is missing, so listing
  // throws CaptureError and the cursor falls back to (0, 0).
  auto api = macos::make_framework_core_graphics_api();
  ScreenCapture cap(Os::MacOS, {.core_graphics = api.get()});
  if (std::filesystem::exists(macos::kCoreGraphicsPath)) GTEST_SKIP() << "running on macOS";
  EXPECT_THROW(cap.enumerate_macos_monitors(), CaptureError);
  EXPECT_EQ(cap.get_cursor_pos(), std::make_pair(0, 0));
}
#endif

// ---------------------------------------------------------------------------------------
// Other systems

TEST(OtherCapture, OneDefaultGrabForTheSelection) {
  // Without a monitor list, the grabber's 50x30 size becomes a single primary monitor at the
  // origin, and listing takes no screenshot.
  FakeGrabber grabber;
  grabber.width = 50;
  grabber.height = 30;
  ScreenCapture cap(Os::Other, {.grabber = &grabber});
  auto ms = cap.enumerate_windows_monitors();
  EXPECT_EQ(ms, std::vector<MonitorRecord>{monitor(0, 0, 0, 50, 30, true)});
  EXPECT_EQ(grabber.screen_grabs, 0);  // listing needs only the size

  // Both no selection and index 0 give the same single image; index 1 is invalid, and a capture
  // with no grabber fails as CaptureError.
  for (auto sel :
       {std::optional<std::vector<long long>>{}, std::optional<std::vector<long long>>{{0}}}) {
    auto images = cap.capture_selected_monitor_images(sel);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].llm_label(1, 1), "第 1/1 张截图：显示器 1，主显示器，尺寸 50x30");
    EXPECT_EQ(decode_png_rgb(images[0].png_bytes()), desktop_picture(0, 0, 50, 30));
  }
  expect_error<SelectionError>(
      [&] { cap.capture_selected_monitor_images(std::vector<long long>{1}); },
      "无效的显示器索引: 1");
  EXPECT_THROW(ScreenCapture(Os::Other, {}).capture_selected_monitor_images(std::nullopt),
               CaptureError);
}

}  // namespace
}  // namespace kestrel
