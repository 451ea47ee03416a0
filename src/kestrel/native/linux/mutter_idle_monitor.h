#pragma once
// GNOME: Mutter's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor,
// GetIdletime), which GNOME Shell offers where no Wayland idle protocol is.
#include <memory>
#include <string>

#include "kestrel/native/input_idle.h"

namespace kestrel {

// Over a connection of its own to `bus_address` (empty: the session bus). nullptr when the
// bus cannot be reached or no idle monitor answers there.
std::unique_ptr<InputIdleSource> make_mutter_idle_monitor(const std::string& bus_address = "");

}  // namespace kestrel
