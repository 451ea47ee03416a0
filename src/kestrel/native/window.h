#pragma once
// The main window as the rest of the program sees it. The desktop API, the tray and the
// macOS lifecycle only talk to this interface; the GTK/WebKit window implements it on
// Linux and tests use fakes.
//
// Every method may be called from any thread: the real window hands the work to the main
// thread. Methods other than save_file_dialog return without waiting for the main thread.
// A failure throws (std::exception); callers that must ignore failures catch it.
#include <chrono>
#include <optional>
#include <string>

namespace kestrel {

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Brings the window back from the minimised (iconified) state.
  virtual void restore() = 0;
  // Minimises (iconifies) the window, for desktops where a hidden window could not be
  // found again. Windows that cannot minimise hide instead.
  virtual void minimize() { hide(); }
  // Destroys the window; the event loop then ends.
  virtual void destroy() = 0;
  // Replaces the title bar's text (it carries the recording state).
  virtual void set_title(const std::string& title) { (void)title; }
  // Runs a script in the page (for example "window.location.hash = '#/logs'").
  virtual void evaluate_js(const std::string& script) = 0;
  // Hides the window once `delay` has passed, after the current event has been handled.
  virtual void hide_later(std::chrono::milliseconds delay) = 0;
  // Opens the native save-file dialog with a suggested file name (no type filter) and
  // waits for the user. Returns the chosen path, or nullopt when the user cancelled.
  virtual std::optional<std::string> save_file_dialog(const std::string& suggested_name) = 0;
};

}  // namespace kestrel
