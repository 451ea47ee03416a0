#pragma once
// Whether the user gave any input (keys, pointer) between two capture ticks, from the
// system's time since the last input. A person who types without touching the mouse is
// working, not idle.
#include <chrono>
#include <optional>

#include "kestrel/util/clock.h"

namespace kestrel {

class InputActivity {
 public:
  // Once per tick. True when the system's last input came after the previous tick; false
  // on the first tick and whenever the system cannot tell (the cursor alone decides then).
  bool input_since_last_tick(std::optional<std::chrono::milliseconds> since_input,
                             Clock::SteadyTime now) {
    return observe(since_input, now).value_or(false);
  }
  // The same, with "cannot tell" (first tick, no answer from the system) kept apart from
  // "no input": without a cursor to fall back on, only a known quiet tick may count as idle.
  std::optional<bool> observe(std::optional<std::chrono::milliseconds> since_input,
                              Clock::SteadyTime now);

 private:
  std::optional<Clock::SteadyTime> last_tick_;
};

}  // namespace kestrel
