#pragma once
// The user32 calls that monitor enumeration and the cursor position need, declared as
// our own small interface with records laid out as Windows defines them. The Windows
// build forwards each call to user32; tests on other systems answer with fakes.
#include <cstdint>

namespace kestrel::win32 {

using BOOL = int;
using HMONITOR = void*;
using HDC = void*;
using LPARAM = intptr_t;

struct RECT {
  int32_t left, top, right, bottom;
};

struct POINT {
  int32_t x, y;
};

inline constexpr uint32_t MONITORINFOF_PRIMARY = 1;
inline constexpr int CCHDEVICENAME = 32;

// MONITORINFOEX in its wide-character form.
struct MONITORINFOEXW {
  uint32_t cbSize;
  RECT rcMonitor;
  RECT rcWork;
  uint32_t dwFlags;
  char16_t szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFOEXW) == 104, "MONITORINFOEXW must match the Windows layout");

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);

// GetSystemMetrics indices of the virtual screen (the union of all monitors).
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;

// LASTINPUTINFO: the tick count of the session's last input event.
struct LASTINPUTINFO {
  uint32_t cbSize;
  uint32_t dwTime;
};

class MonitorApi {
 public:
  virtual ~MonitorApi() = default;
  virtual BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) = 0;
  virtual BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  virtual BOOL GetCursorPos(POINT* point) = 0;
  // Input idle time; layers without them answer "cannot tell" (FALSE).
  virtual BOOL GetLastInputInfo(LASTINPUTINFO* info) {
    (void)info;
    return 0;
  }
  virtual uint32_t GetTickCount() { return 0; }
};

}  // namespace kestrel::win32
