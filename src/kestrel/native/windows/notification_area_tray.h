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

namespace windows {

// The image brought down to the icon size of the notification area by averaging the
// source pixels that fall on each target pixel, weighted by their alpha so transparent
// pixels lend no colour (the shell's own scaling of a large icon drops pixels). Images no
// larger than that come back as they are.
RgbaImage fit_tray_image(const RgbaImage& image, int width, int height);

}  // namespace windows

}  // namespace kestrel
