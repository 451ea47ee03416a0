#pragma once
// Screen grabs with GDI: BitBlt from the desktop into a DIB section, then to RGB.
#include <memory>

#include "kestrel/native/screen_grabber.h"

namespace kestrel {

// grab_screen and screen_size are the primary monitor; grab_rect takes any rectangle of
// the virtual screen. The process should be DPI-aware first, or a scaled monitor is read
// in its scaled-down size.
std::unique_ptr<ScreenGrabber> make_gdi_screen_grabber();

}  // namespace kestrel
