#pragma once
// The native webview facility as the entry uses it: one main window showing the web UI,
// its script bridge, and the event loop on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kestrel/native/script_bridge.h"
#include "kestrel/native/window.h"

namespace kestrel {

struct WindowSetup {
  std::string title;
  std::string url;  // absolute (development server) or relative to the program root
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

enum class LoopEnd { WindowDestroyed, Interrupted };

class WebviewFacility {
 public:
  virtual ~WebviewFacility() = default;
  // nullopt when the facility can run; otherwise the load error's text.
  virtual std::optional<std::string> load_error() = 0;
  // Creates the window; page calls go to `bridge`. The window lives until the facility
  // is destroyed. Throws when it cannot be created.
  virtual DesktopWindow& create_window(const WindowSetup& setup, ScriptBridge& bridge) = 0;
  // The closing event's handler: false cancels the close.
  virtual void set_closing_handler(std::function<bool()> handler) = 0;
  // Runs the event loop until the window is destroyed or a console interrupt arrives.
  virtual LoopEnd run() = 0;
  // Width and height of the work area (the monitor less panels and docks) of the monitor
  // that holds the pointer; (0, 0) when the toolkit cannot tell. Only after load_error
  // has answered nullopt.
  virtual std::pair<int, int> work_area_at_pointer() { return {0, 0}; }
};

}  // namespace kestrel
