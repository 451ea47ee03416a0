/*
 * Decides the windowing system from the session's environment variables, trusting XDG_SESSION_TYPE
 * only when the matching display variable is also set.
 */
#include "kestrel/native/display_session.h"

namespace kestrel {

DisplaySession detect_display_session(const SessionEnvLookup& env) {
  auto get = [&](const char* name) {
    // A missing lookup or an unset variable reads as empty, so it counts as absent.
    std::optional<std::string> v = env ? env(name) : std::nullopt;
    return v.value_or("");
  };
  DisplaySession s;
  s.wayland_display = get("WAYLAND_DISPLAY");
  s.x_display = get("DISPLAY");
  const std::string type = get("XDG_SESSION_TYPE");
  const bool has_wayland = !s.wayland_display.empty();
  const bool has_x = !s.x_display.empty();
  // With XDG_SESSION_TYPE=x11 but only WAYLAND_DISPLAY set, the first two tests fail and the
  // fallback below picks Wayland.
  if (type == "wayland" && has_wayland) {
    s.kind = DisplaySessionKind::Wayland;
  } else if (type == "x11" && has_x) {
    s.kind = DisplaySessionKind::X11;
  } else if (has_wayland) {
    // A compositor without a login manager (sway from a console) sets no session type.
    s.kind = DisplaySessionKind::Wayland;
  } else if (has_x) {
    s.kind = DisplaySessionKind::X11;
  }
  // With neither display variable set, kind stays None.
  return s;
}

}  // namespace kestrel
