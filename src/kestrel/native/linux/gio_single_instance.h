#pragma once
// Linux: a unique GApplication name on the session bus; the first copy owns the name and
// later copies activate it (which shows its window). Without a session bus, a lock file
// in $XDG_RUNTIME_DIR (else /tmp) per user and display stands in; a later copy then only
// learns that one runs.
#include <memory>
#include <string>

#include "kestrel/native/single_instance.h"

namespace kestrel {

inline constexpr const char* kApplicationId = "ai.norvane.KestrelAssistant";

std::unique_ptr<SingleInstance> make_gio_single_instance(
    std::string application_id = kApplicationId);

}  // namespace kestrel
