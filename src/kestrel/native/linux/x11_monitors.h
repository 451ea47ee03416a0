#pragma once
// The monitors of an X11 display: RandR 1.5 monitor lists (outputs and monitors made with
// `xrandr --setmonitor`), else Xinerama screens, else the root window as one monitor.
#include <memory>
#include <string>

#include "kestrel/native/monitor_layout.h"

namespace kestrel {

// `display_name` empty means $DISPLAY. Connects on first use; a lost connection is
// opened anew on the next call.
std::unique_ptr<MonitorLayout> make_x11_monitor_layout(std::string display_name = "");

}  // namespace kestrel
