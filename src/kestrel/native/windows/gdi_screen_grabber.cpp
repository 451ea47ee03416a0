#include "kestrel/native/windows/gdi_screen_grabber.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "kestrel/backend/capture/capture_errors.h"

namespace kestrel {
namespace {

// Releases GDI objects in the reverse order of their making, whatever happens between.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC compatible) : dc(CreateCompatibleDC(compatible)) {}
  ~MemoryDc() {
    if (dc) DeleteDC(dc);
  }
};
struct Selected {
  HDC dc;
  HGDIOBJ previous;
  Selected(HDC d, HGDIOBJ object) : dc(d), previous(SelectObject(d, object)) {}
  ~Selected() {
    if (previous) SelectObject(dc, previous);
  }
};
struct Bitmap {
  HBITMAP bitmap = nullptr;
  ~Bitmap() {
    if (bitmap) DeleteObject(bitmap);
  }
};

std::string failure(const char* what) {
  return std::string(what) + "（Windows 错误 " + std::to_string(GetLastError()) + "）";
}

class GdiScreenGrabber final : public ScreenGrabber {
 public:
  void grab_screen(RgbImage& out) override {
    const auto [w, h] = screen_size();
    grab_rect(0, 0, w, h, out);
  }

  std::pair<int, int> screen_size() override {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (w <= 0 || h <= 0) throw CaptureError("无法读取屏幕尺寸");
    return {w, h};
  }

  void grab_rect(int left, int top, int width, int height, RgbImage& out) override {
    if (width <= 0 || height <= 0) throw CaptureError("截图区域为空");
    out.resize(width, height);
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    // Only the part on the virtual screen is read; the rest stays black.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const long long x0 = std::max<long long>(left, vx), y0 = std::max<long long>(top, vy);
    const long long x1 = std::min<long long>(static_cast<long long>(left) + width, vx + vw);
    const long long y1 = std::min<long long>(static_cast<long long>(top) + height, vy + vh);
    if (x1 <= x0 || y1 <= y0) return;
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);

    ScreenDc screen;
    if (!screen.dc) throw CaptureError(failure("无法打开屏幕"));
    MemoryDc memory(screen.dc);
    if (!memory.dc) throw CaptureError(failure("无法创建屏幕缓冲"));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows, as RgbImage has them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Bitmap dib;
    dib.bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib.bitmap || !bits) throw CaptureError(failure("无法创建屏幕缓冲"));
    {
      Selected selected(memory.dc, dib.bitmap);
      // CAPTUREBLT: layered (translucent) windows are part of what the user sees.
      if (!BitBlt(memory.dc, 0, 0, w, h, screen.dc, static_cast<int>(x0), static_cast<int>(y0),
                  SRCCOPY | CAPTUREBLT)) {
        throw CaptureError(failure("读取屏幕图像失败"));
      }
      GdiFlush();
    }
    // Blue, green, red, unused per pixel -> red, green, blue.
    const auto* source = static_cast<const uint8_t*>(bits);
    const int dx = static_cast<int>(x0 - left), dy = static_cast<int>(y0 - top);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = source + static_cast<size_t>(y) * w * 4;
      uint8_t* d = out.pixels.data() + ((static_cast<size_t>(y + dy) * width) + dx) * 3;
      for (int x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    }
  }

  std::optional<std::pair<int, int>> pointer_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return std::make_pair(static_cast<int>(p.x), static_cast<int>(p.y));
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_gdi_screen_grabber() {
  return std::make_unique<GdiScreenGrabber>();
}

}  // namespace kestrel
