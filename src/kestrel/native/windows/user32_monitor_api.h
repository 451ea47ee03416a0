#pragma once
// The monitor, cursor and input-idle calls of user32 behind win32::MonitorApi.
#include <memory>

#include "kestrel/native/windows/win32_monitor_api.h"

namespace kestrel::win32 {

std::unique_ptr<MonitorApi> make_user32_monitor_api();

}  // namespace kestrel::win32
