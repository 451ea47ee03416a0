#pragma once
// The X11 screen: the root window of the default screen as the screenshot, and the
// pointer position. Speaks the X protocol through XCB, so a missing or vanished X server
// is an error of the call, never a process exit from a global error handler.
#include <memory>
#include <string>

#include "kestrel/native/screen_grabber.h"

namespace kestrel {

// `display_name` empty means the DISPLAY environment variable. Nothing is opened before
// the first call; a lost connection is opened anew on the next call. Shared memory is
// used when the server offers it (`use_shm` false forces the plain image request).
std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name = "",
                                                       bool use_shm = true);

}  // namespace kestrel
