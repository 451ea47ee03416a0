#pragma once
// The main thread's loop while the window lives in a browser: nothing to draw, so it only
// waits for quitting or a console interrupt. Platforms whose tray or single-instance
// messages need a loop of their own (GLib on Linux) supply theirs.
#include <memory>

namespace kestrel {

class MainThreadLoop {
 public:
  virtual ~MainThreadLoop() = default;
  // Runs until quit() or a console interrupt (SIGINT/SIGTERM, Ctrl+C); true for the latter.
  virtual bool run() = 0;
  // Ends run(); from any thread, also before run() starts (run then returns at once).
  virtual void quit() = 0;
};

// The portable loop: a wait that quit() or an interrupt ends.
std::unique_ptr<MainThreadLoop> make_waiting_main_loop();

}  // namespace kestrel
