#pragma once
// How long the user has given the computer no input at all (keyboard, pointer, touch), as
// the windowing system counts it.
#include <chrono>
#include <optional>
#include <string_view>

namespace kestrel {

class InputIdleSource {
 public:
  virtual ~InputIdleSource() = default;
  // Time since the last input of any kind; nullopt when the system cannot tell. Never
  // throws.
  virtual std::optional<std::chrono::milliseconds> time_since_input() = 0;
  // The facility's name for the start-up log ("MIT-SCREEN-SAVER", "org_kde_kwin_idle"...).
  virtual std::string_view facility() const = 0;
};

}  // namespace kestrel
