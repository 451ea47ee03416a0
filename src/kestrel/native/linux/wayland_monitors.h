#pragma once
// The monitors of a Wayland session: every wl_output with its name and its place in the
// compositor's logical desktop, as xdg-output describes them.
#include <memory>
#include <string>

#include "kestrel/native/monitor_layout.h"

namespace kestrel {

// `display_name` empty means $WAYLAND_DISPLAY (a name in XDG_RUNTIME_DIR or an absolute
// socket path). Each call connects anew, so a compositor restart or a monitor plugged in
// since the last call is seen; a missing compositor is a CaptureError. Wayland has no
// primary output: none is marked.
std::unique_ptr<MonitorLayout> make_wayland_monitor_layout(std::string display_name = "");

}  // namespace kestrel
