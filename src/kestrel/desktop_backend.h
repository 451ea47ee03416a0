#pragma once
// What the application shell needs of the recorder and the desktop API around it. The
// entry creates one backend (recorder first, then the API object), starts its background
// work, gives it the window and the tray, and shuts it down at the end.
#include <string>
#include <string_view>

#include "kestrel/frontend/system_tray/desktop_tray.h"
#include "kestrel/native/window.h"
#include "kestrel/util/json.h"

namespace kestrel {

class DesktopBackend : public TrayHost {
 public:
  // Starts the recorder's background work.
  virtual void start_background() = 0;
  // Stops the recorder (final idle upload, queued work dropped); a second call is harmless.
  virtual void shutdown() = 0;

  // Runs an operation for the page; throws with the page's message on failure.
  virtual Json dispatch(const std::string& method, const Json& args) = 0;
  // Whether the API object has this operation.
  virtual bool has_operation(std::string_view name) const = 0;

  virtual void set_window(DesktopWindow* window) = 0;
  virtual void set_tray(DesktopTray* tray) = 0;
  // The window's closing event: true lets it close, false cancels (the window hides).
  virtual bool handle_window_closing() = 0;
  // From now on the window may really close (quitting has begun).
  virtual void allow_window_close() = 0;
};

}  // namespace kestrel
