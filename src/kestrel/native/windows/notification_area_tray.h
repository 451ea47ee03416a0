#pragma once
// The tray icon on Windows: an icon in the taskbar's notification area (Shell_NotifyIconW)
// owned by a hidden window on a thread of its own, with the tray's menu on a right click.
#include <memory>

#include "kestrel/frontend/system_tray/desktop_tray.h"

namespace kestrel {

// The class name of the icon's hidden window, so a second look (tests, diagnostics) can
// find it.
inline constexpr const wchar_t* kNotifyIconWindowClass = L"KestrelNotifyIconWindow";

// Menu actions run on the icon's thread; an action may stop the icon (quitting does).
// The icon comes back by itself when Explorer restarts.
std::unique_ptr<TrayIconFacility> make_notification_area_tray();

}  // namespace kestrel
