#include "kestrel/native/windows/user32_monitor_api.h"

#include <windows.h>

#include <algorithm>

namespace kestrel::win32 {
namespace {

static_assert(sizeof(::MONITORINFOEXW) == sizeof(MONITORINFOEXW));
static_assert(sizeof(::RECT) == sizeof(RECT) && sizeof(::POINT) == sizeof(POINT));

// Carries the caller's procedure through the system's enumeration, which calls back
// with its own types and calling convention.
struct EnumForward {
  MONITORENUMPROC proc;
  LPARAM data;
};

::BOOL CALLBACK forward_monitor(::HMONITOR monitor, ::HDC dc, ::LPRECT rect, ::LPARAM data) {
  auto* forward = reinterpret_cast<EnumForward*>(data);
  RECT r{};
  if (rect) r = RECT{rect->left, rect->top, rect->right, rect->bottom};
  return forward->proc(monitor, dc, rect ? &r : nullptr, forward->data);
}

class User32MonitorApi final : public MonitorApi {
 public:
  BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) override {
    if (!proc) return 0;
    EnumForward forward{proc, data};
    ::RECT r{};
    if (clip) r = ::RECT{clip->left, clip->top, clip->right, clip->bottom};
    return ::EnumDisplayMonitors(static_cast<::HDC>(dc), clip ? &r : nullptr, forward_monitor,
                                 reinterpret_cast<::LPARAM>(&forward));
  }

  BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) override {
    if (!info) return 0;
    ::MONITORINFOEXW system{};
    system.cbSize = sizeof system;
    if (!::GetMonitorInfoW(static_cast<::HMONITOR>(monitor), &system)) return 0;
    info->cbSize = sizeof *info;
    info->rcMonitor = RECT{system.rcMonitor.left, system.rcMonitor.top, system.rcMonitor.right,
                           system.rcMonitor.bottom};
    info->rcWork =
        RECT{system.rcWork.left, system.rcWork.top, system.rcWork.right, system.rcWork.bottom};
    info->dwFlags = system.dwFlags;
    std::copy(std::begin(system.szDevice), std::end(system.szDevice), info->szDevice);
    return 1;
  }

  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

  BOOL GetCursorPos(POINT* point) override {
    ::POINT p{};
    if (!point || !::GetCursorPos(&p)) return 0;
    *point = POINT{p.x, p.y};
    return 1;
  }

  BOOL GetLastInputInfo(LASTINPUTINFO* info) override {
    ::LASTINPUTINFO system{sizeof(::LASTINPUTINFO), 0};
    if (!info || !::GetLastInputInfo(&system)) return 0;
    info->dwTime = system.dwTime;
    return 1;
  }

  // The same 32-bit tick count GetLastInputInfo uses, so their difference is right across
  // the wrap after 49.7 days.
  uint32_t GetTickCount() override { return ::GetTickCount(); }
};

}  // namespace

std::unique_ptr<MonitorApi> make_user32_monitor_api() {
  return std::make_unique<User32MonitorApi>();
}

}  // namespace kestrel::win32
