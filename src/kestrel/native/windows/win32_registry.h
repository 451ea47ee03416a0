#pragma once
// The Windows registry behind the program's registry interfaces.
#include <memory>

#include "kestrel/backend/platform/registry_api.h"
#include "kestrel/native/windows/shell_api.h"

namespace kestrel {

// Keys are opened in this program's own (64-bit) view, except that deleting a
// HKEY_LOCAL_MACHINE value also looks in the 32-bit view (see the source).
std::unique_ptr<RegistryApi> make_win32_registry();
std::unique_ptr<WindowsRegistryReader> make_win32_registry_reader();

}  // namespace kestrel
