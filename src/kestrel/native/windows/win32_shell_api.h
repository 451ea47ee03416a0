#pragma once
// The application shell's user32/kernel32/shcore calls behind WindowsShellApi.
#include <memory>

#include "kestrel/native/windows/shell_api.h"

namespace kestrel {

// Mutexes it creates stay open until the process ends, so the claim lasts as long as the
// program runs, whatever happens to this object.
std::unique_ptr<WindowsShellApi> make_win32_shell_api();

}  // namespace kestrel
