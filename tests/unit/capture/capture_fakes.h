#pragma once
// Stand-ins for the operating systems' screen and monitor calls.
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/native/macos/core_graphics_api.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/native/screen_grabber.h"
#include "kestrel/native/windows/win32_monitor_api.h"

namespace kestrel::test {

// A recognisable picture: every pixel depends on its desktop position.
inline RgbImage desktop_picture(int left, int top, int width, int height) {
  RgbImage img;
  img.resize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(left + x);
      p[1] = static_cast<uint8_t>(top + y);
      p[2] = static_cast<uint8_t>((left + x) * 7 + (top + y) * 3);
    }
  }
  return img;
}

class FakeGrabber : public ScreenGrabber {
 public:
  int width = 64, height = 48;
  std::optional<std::pair<int, int>> pointer;
  std::vector<std::vector<int>> rect_calls;
  int screen_grabs = 0;

  void grab_screen(RgbImage& out) override {
    ++screen_grabs;
    out = desktop_picture(0, 0, width, height);
  }
  std::pair<int, int> screen_size() override { return {width, height}; }
  void grab_rect(int left, int top, int w, int h, RgbImage& out) override {
    rect_calls.push_back({left, top, w, h});
    out = desktop_picture(left, top, w, h);
  }
  std::optional<std::pair<int, int>> pointer_position() override { return pointer; }
};

struct FakeMonitor {
  win32::RECT rect;
  uint32_t flags;
  std::u16string device;  // may hold NULs at either end
  bool info_fails = false;
};

class FakeWin32 : public win32::MonitorApi {
 public:
  std::vector<FakeMonitor> monitors;
  bool cursor_ok = true;
  win32::POINT cursor{0, 0};
  int bad_size_calls = 0;

  win32::BOOL EnumDisplayMonitors(win32::HDC dc, const win32::RECT* clip,
                                  win32::MONITORENUMPROC proc, win32::LPARAM data) override {
    if (dc || clip) return 0;  // the capture asks for the whole desktop
    for (size_t i = 0; i < monitors.size(); ++i) {
      win32::RECT r = monitors[i].rect;
      if (!proc(reinterpret_cast<win32::HMONITOR>(i + 1), nullptr, &r, data)) break;
    }
    return 1;
  }
  win32::BOOL GetMonitorInfoW(win32::HMONITOR handle, win32::MONITORINFOEXW* info) override {
    if (info->cbSize != sizeof(win32::MONITORINFOEXW)) {
      ++bad_size_calls;
      return 0;
    }
    const FakeMonitor& m = monitors.at(reinterpret_cast<size_t>(handle) - 1);
    if (m.info_fails) return 0;
    info->rcMonitor = m.rect;
    info->rcWork = m.rect;
    info->dwFlags = m.flags;
    std::fill(std::begin(info->szDevice), std::end(info->szDevice), u'\0');
    std::copy(m.device.begin(), m.device.end(), info->szDevice);
    return 1;
  }
  int GetSystemMetrics(int) override { return 0; }
  win32::BOOL GetCursorPos(win32::POINT* p) override {
    if (!cursor_ok) return 0;
    *p = cursor;
    return 1;
  }
};

struct FakeDisplay {
  macos::CGDirectDisplayID id;
  macos::CGRect bounds;
};

class FakeCoreGraphics : public macos::CoreGraphicsApi {
 public:
  std::vector<FakeDisplay> displays;
  macos::CGDirectDisplayID main_id = 0;
  macos::CGError list_error = 0;
  bool event_null = false;
  macos::CGPoint location{0, 0};
  int created = 0, released = 0;

  macos::CGError CGGetActiveDisplayList(uint32_t max, macos::CGDirectDisplayID* ids,
                                        uint32_t* count) override {
    if (list_error) return list_error;
    *count = 0;
    for (const auto& d : displays) {
      if (*count == max) break;
      ids[(*count)++] = d.id;
    }
    return 0;
  }
  macos::CGDirectDisplayID CGMainDisplayID() override { return main_id; }
  macos::CGRect CGDisplayBounds(macos::CGDirectDisplayID id) override {
    for (const auto& d : displays) {
      if (d.id == id) return d.bounds;
    }
    return {};
  }
  macos::CGEventRef CGEventCreate(macos::CGEventSourceRef) override {
    if (event_null) return nullptr;
    ++created;
    return this;
  }
  macos::CGPoint CGEventGetLocation(macos::CGEventRef) override { return location; }
  void CFRelease(macos::CFTypeRef) override { ++released; }
};

// Answers every run with `handler`, after noting the arguments.
class FakeRunner : public ProcessRunner {
 public:
  std::function<ProcessResult(const std::vector<std::string>&)> handler;
  std::vector<std::vector<std::string>> calls;
  std::vector<bool> file_existed_at_start;
  std::chrono::seconds last_timeout{0};

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout) override {
    calls.push_back(argv);
    file_existed_at_start.push_back(std::filesystem::exists(argv.back()));
    last_timeout = timeout;
    return handler(argv);
  }
  bool spawn_detached(const std::vector<std::string>&, std::string* error) override {
    if (error) *error = "not supported";
    return false;
  }
};

inline ProcessResult exited(int code, std::string out = "", std::string err = "") {
  ProcessResult r;
  r.started = true;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

}  // namespace kestrel::test
