#pragma once
// The desktop's top-level windows on Windows (EnumWindows), for the privacy rules.
#include <memory>

#include "kestrel/native/window_list.h"

namespace kestrel {

// Per window: the outer rectangle as drawn (without the invisible resize borders), the
// title, the window class as class_name, the executable's name without ".exe" as instance
// and with it as app_id ("WeChat", "WeChat.exe"), so a rule may name either. Windows that
// are hidden are left out; minimised ones and those on another virtual desktop are listed
// as not visible.
std::unique_ptr<WindowList> make_win32_window_list();

}  // namespace kestrel
