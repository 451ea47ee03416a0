#pragma once
// The browser window's main loop on Linux: a GLib loop on the default context, which the
// tray's menu and the single-instance messages need, ended by quit() or SIGINT/SIGTERM.
#include <memory>

#include "kestrel/native/browser/main_loop.h"

namespace kestrel {

// With `init_gtk`, GTK is started for the tray's menus when a display is there.
std::unique_ptr<MainThreadLoop> make_glib_main_loop(bool init_gtk);

}  // namespace kestrel
