#pragma once
// The low-level keyboard hook calls of user32 behind windows::User32KeyboardApi.
#include <memory>

#include "kestrel/native/windows/keyboard_hook_api.h"

namespace kestrel::windows {

// No keyboard library is offered (load_keyboard_facility answers nullptr), so the caller
// installs the hook itself. A low-level hook procedure is called on the thread that
// installed it, inside that thread's message calls: one hook per thread at a time.
std::unique_ptr<User32KeyboardApi> make_user32_keyboard_api();

}  // namespace kestrel::windows
