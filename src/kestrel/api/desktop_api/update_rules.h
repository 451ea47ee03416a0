#pragma once
// How a reply of the cloud's update check reaches the page: a skipped version is hidden
// unless the update is mandatory, and the page learns which installer family it is.
#include <functional>
#include <optional>
#include <string>

#include "kestrel/native/os.h"
#include "kestrel/util/json.h"

namespace kestrel {

struct UpdateCheckOutcome {
  Json reply;                    // what the page gets
  std::optional<Json> remember;  // update information to keep for download and install
};

UpdateCheckOutcome apply_update_rules(Json reply, Os os,
                                      const std::function<bool(const std::string&)>& is_skipped);

}  // namespace kestrel
