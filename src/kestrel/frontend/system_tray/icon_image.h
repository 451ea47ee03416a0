#pragma once
// Icon images for the tray and the macOS status bar: decoding the icon files in `assets`
// (PNG and ICO), Lanczos resizing, PNG encoding and the drawn fallback icon.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/native/os.h"
#include "kestrel/native/windows/shell_api.h"
#include "kestrel/util/error_text.h"

namespace kestrel {

class ImageError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "ImageError"; }
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom

  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA
};

// Decoders throw ImageError on damaged or unsupported data.
RgbaImage decode_png_rgba(const std::vector<std::uint8_t>& data);
RgbaImage load_png_rgba(const std::filesystem::path& file);
std::vector<std::uint8_t> encode_png(const RgbaImage& image);
// An ICO file: the 32x32 image if present, else 16x16, else the first one listed.
// Entries may hold PNG data or a BMP bitmap (32/24/8/4/1 bits with its AND mask).
RgbaImage load_ico_rgba(const std::filesystem::path& file);

// Lanczos (a = 3) resampling over premultiplied alpha.
RgbaImage resize_lanczos(const RgbaImage& image, int width, int height);

// 64x64 transparent image with a 3-pixel outline square from (12,12) to (52,52).
RgbaImage draw_fallback_tray_icon();

// Whether the Windows taskbar is dark (SystemUsesLightTheme == 0). Any other system, a
// missing value or any error: not dark.
bool windows_taskbar_is_dark(Os os, WindowsRegistryReader* registry);

// What the tray icon shows: recording, paused by the user, or not recording because of a
// problem.
enum class TrayState { Recording, Paused, Problem };

// The generic tray icon's image; never fails (the drawn icon is the last resort). The
// paused and problem pictures are files of their own ("logo_paused_32x32.png",
// "logo_light_problem_32x32.png"...); without them the recording picture gets a drawn badge.
RgbaImage make_tray_icon_image(Os os, const std::filesystem::path& assets_dir, bool dark_taskbar,
                               TrayState state = TrayState::Recording);
// Paints the state's badge (paused: two bars, problem: an exclamation mark) into the
// lower right corner of `image`; the recording picture is returned as it is.
RgbaImage add_state_badge(RgbaImage image, TrayState state);

}  // namespace kestrel
