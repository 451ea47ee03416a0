#pragma once
// One running copy per user session on Windows: a named mutex holds the claim, and a
// hidden window of the first copy hears a later copy's start, so the first copy can show
// its window even when it has no native window a later copy could find by title (the
// browser-hosted window).
#include <memory>
#include <string>

#include "kestrel/native/single_instance.h"

namespace kestrel {

// `mutex_name` names the claim ("Global\\..." for every session of the computer,
// "Local\\..." for this one); the hidden window is named after it. on_activate runs on
// the hidden window's own thread, not the main thread: hand it over to the main loop
// where that matters.
std::unique_ptr<SingleInstance> make_win32_single_instance(std::string mutex_name);

}  // namespace kestrel
