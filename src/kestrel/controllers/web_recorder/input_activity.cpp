#include "kestrel/controllers/web_recorder/input_activity.h"

namespace kestrel {

std::optional<bool> InputActivity::observe(std::optional<std::chrono::milliseconds> since_input,
                                           Clock::SteadyTime now) {
  const std::optional<Clock::SteadyTime> previous = last_tick_;
  last_tick_ = now;
  if (!previous || !since_input) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *previous);
  return *since_input < elapsed;
}

}  // namespace kestrel
