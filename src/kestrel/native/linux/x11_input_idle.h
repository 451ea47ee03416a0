#pragma once
// X11: the MIT-SCREEN-SAVER extension's idle time, which every keyboard and pointer event
// resets (the same figure screen savers use).
#include <memory>
#include <string>

#include "kestrel/native/input_idle.h"

namespace kestrel {

// `display_name` empty means $DISPLAY. Connects on first use and again after a loss.
std::unique_ptr<InputIdleSource> make_x11_input_idle_source(std::string display_name = "");

}  // namespace kestrel
