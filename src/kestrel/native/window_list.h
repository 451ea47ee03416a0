#pragma once
// The desktop's top-level windows as the window manager stacks them, for hiding the
// windows the user never wants captured.
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

struct NativeWindow {
  // Outer rectangle (frame and decorations included) in desktop pixels; meaningless when
  // the list has no geometry (WindowListAbilities::geometry).
  int left = 0, top = 0, width = 0, height = 0;
  std::string instance;    // X11 WM_CLASS instance name
  std::string class_name;  // X11 WM_CLASS class name
  std::string app_id;      // Wayland app id, where the platform tells it
  std::string title;       // UTF-8 where the system gives it so
  bool visible = true;     // mapped, not minimised, on the desktop in view
  bool focused = false;
  bool operator==(const NativeWindow&) const = default;
};

// What this desktop lets a program see of its windows.
struct WindowListAbilities {
  bool geometry = false;     // where every window lies and how they stack
  bool all_windows = false;  // every window, not only the focused one
  bool app_names = false;    // classes or app ids
  bool titles = false;
  bool operator==(const WindowListAbilities&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  virtual WindowListAbilities abilities() const = 0;
  // The windows, bottom of the stack first. Throws CaptureError when the display cannot
  // be read.
  virtual std::vector<NativeWindow> windows() = 0;
};

}  // namespace kestrel
