#pragma once
// macOS only: the Dock behaviour of a program whose window hides instead of closing, and
// the filter that keeps the input-method framework's harmless complaints off the error
// output. Both do nothing on other systems.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "kestrel/native/macos/app_kit_api.h"
#include "kestrel/native/os.h"
#include "kestrel/native/window.h"
#include "kestrel/util/clock.h"

namespace kestrel {

// A line of error output that the filter drops.
bool is_macos_stderr_noise(std::string_view line);

// Relays `in_fd` to `out_fd` line by line until `in_fd` ends, dropping noise lines with
// their line feed and holding back an unfinished line until its line feed or the end.
void relay_filtered_stderr(int in_fd, int out_fd);

// Replaces the error output (descriptor 2) with a pipe relayed through the filter by the
// thread "stderr-filter". At most once per process; on any set-up failure nothing changes.
void install_macos_stderr_noise_filter(Os os);

// Closes the filter's end of the error output and waits until the relay has passed on
// everything written so far. For an orderly end of the process; does nothing when the
// filter is not installed.
void drain_macos_stderr_noise_filter();

// What the terminate handler needs of the desktop API.
struct MacLifecycleHooks {
  std::function<void()> allow_window_close;  // sets _allow_window_close
  std::function<void()> stop_tray;           // stop of the tray, when there is one
  std::function<void(const std::string&)> print;
};

// Installs the Dock reopen and terminate handlers on the application delegate from a
// background thread (the event loop sets the delegate once it runs). Returns that thread;
// a default-constructed one when nothing is to be done.
std::jthread configure_macos_lifecycle(Os os, AppKitLifecycleApi* appkit, DesktopWindow* window,
                                       MacLifecycleHooks hooks, Clock& clock);

}  // namespace kestrel
