#pragma once
// Wayland: the compositor's idle notifications (ext-idle-notify-v1, or org_kde_kwin_idle
// where that is all there is, as on KWin and sway 1.7). Both only say "no input for the
// last T" (idled) and "input again" (resumed); a thread of the source's own follows
// those events, so the time since input is known to within T whenever it is asked.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/native/input_idle.h"

namespace kestrel {

// How long without input makes the compositor send "idled". The time since input is
// exact while idle and reads 0 (input within this span) otherwise, so this is the error
// of each reading: small against the shortest capture interval (10 s), yet not so small
// that every pause between two key presses wakes the program.
inline constexpr std::chrono::milliseconds kWaylandIdleNotifyTimeout{1000};

// Turns idled/resumed events into a time since the last input. Not thread-safe.
class IdleNotifyState {
 public:
  using Time = std::chrono::steady_clock::time_point;
  explicit IdleNotifyState(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  // The compositor saw no input for `timeout` up to `at`.
  void idled(Time at) { idle_since_ = at; }
  // Input again at `at`.
  void resumed(Time) { idle_since_.reset(); }
  // While idle: the time since the input before the quiet span began; otherwise 0, as the
  // last input lies within the last `timeout`.
  std::chrono::milliseconds since_input(Time now) const;

 private:
  std::chrono::milliseconds timeout_;
  std::optional<Time> idle_since_;
};

// Connects to `wayland_display` (a name or an absolute socket path; empty means
// $WAYLAND_DISPLAY) and subscribes to the first idle protocol it offers: ext-idle-notify-v1,
// then org_kde_kwin_idle. nullptr when the compositor cannot be reached or offers neither.
// After a lost connection the source answers nullopt.
std::unique_ptr<InputIdleSource> make_wayland_input_idle_source(
    const std::string& wayland_display,
    std::chrono::milliseconds timeout = kWaylandIdleNotifyTimeout);

}  // namespace kestrel
