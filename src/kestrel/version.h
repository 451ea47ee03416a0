#pragma once
// The program version, shown in the UI and sent with the update check and the device
// status report. The build passes it in once (project version) so it lives in one place.
#include <string_view>

namespace kestrel {

inline constexpr std::string_view APP_VERSION = KESTREL_VERSION;

}  // namespace kestrel
