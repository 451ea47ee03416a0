#pragma once
// Which windowing system the desktop session runs, decided once at start from the
// session's environment. Everything that talks to the display (capture, idle, keys) is
// built for that answer: on Wayland the X server, if any, is only Xwayland, whose root
// window shows nothing of the native clients and whose pointer stands still.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

enum class DisplaySessionKind { X11, Wayland, None };

struct DisplaySession {
  DisplaySessionKind kind = DisplaySessionKind::None;
  std::string wayland_display;  // WAYLAND_DISPLAY, when set
  std::string x_display;        // DISPLAY, when set (Xwayland on Wayland)
};

using SessionEnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// XDG_SESSION_TYPE decides when it names x11 or wayland and that display is reachable;
// otherwise WAYLAND_DISPLAY before DISPLAY.
DisplaySession detect_display_session(const SessionEnvLookup& env);

constexpr std::string_view display_session_name(DisplaySessionKind kind) {
  switch (kind) {
    case DisplaySessionKind::X11:
      return "X11";
    case DisplaySessionKind::Wayland:
      return "Wayland";
    case DisplaySessionKind::None:
      return "none";
  }
  return "none";
}

}  // namespace kestrel
