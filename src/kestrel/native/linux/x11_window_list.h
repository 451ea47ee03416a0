#pragma once
// The window list of an X11 desktop: the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING) with frame extents, WM_CLASS, _NET_WM_NAME / WM_NAME,
// map state, minimised state and desktop; without an EWMH window manager, the root
// window's mapped children in stacking order.
#include <memory>
#include <string>

#include "kestrel/native/window_list.h"

namespace kestrel {

// `display_name` empty means $DISPLAY. Connects on first use; a lost connection is
// opened anew on the next call.
std::unique_ptr<WindowList> make_x11_window_list(std::string display_name = "");

}  // namespace kestrel
