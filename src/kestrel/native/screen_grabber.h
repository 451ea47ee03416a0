#pragma once
// The image facility's screen grab and pointer, as the capture code sees them.
#include <optional>
#include <utility>

#include "kestrel/native/rgb_image.h"

namespace kestrel {

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The screen as grabbed by default (the default screen, not every screen), into `out`,
  // whose buffer is reused. Throws CaptureError when the screen cannot be read.
  virtual void grab_screen(RgbImage& out) = 0;
  // The size grab_screen would give, read without grabbing where the system allows.
  virtual std::pair<int, int> screen_size() = 0;
  // A rectangle in desktop (virtual-screen) coordinates; parts outside every monitor are
  // black. Throws CaptureError.
  virtual void grab_rect(int left, int top, int width, int height, RgbImage& out) = 0;
  // The pointer in desktop coordinates; nullopt when it cannot be read.
  virtual std::optional<std::pair<int, int>> pointer_position() = 0;
};

}  // namespace kestrel
