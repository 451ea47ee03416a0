// The time since input as the Wayland idle notifications let it be known.
#include <gtest/gtest.h>

#include "kestrel/native/linux/wayland_input_idle.h"

namespace kestrel {
namespace {

using std::chrono::milliseconds;

TEST(IdleNotifyState, ExactWhileIdleAndWithinTheTimeoutOtherwise) {
  const IdleNotifyState::Time t0{};
  IdleNotifyState state(milliseconds(1000));
  struct Step {
    const char* event;  // "idled", "resumed" or "" (a reading only)
    milliseconds at;
    milliseconds since_input;
  } steps[] = {
      {"", milliseconds(0), milliseconds(0)},             // no event yet: input within 1 s
      {"idled", milliseconds(5000), milliseconds(1000)},  // quiet since 4 s
      {"", milliseconds(65000), milliseconds(61000)},
      {"resumed", milliseconds(70000), milliseconds(0)},
      {"", milliseconds(70900), milliseconds(0)},
      {"idled", milliseconds(71500), milliseconds(1000)},
      {"", milliseconds(80500), milliseconds(10000)},
  };
  for (const auto& s : steps) {
    const auto at = t0 + s.at;
    if (std::string_view(s.event) == "idled") state.idled(at);
    if (std::string_view(s.event) == "resumed") state.resumed(at);
    EXPECT_EQ(state.since_input(at), s.since_input) << s.event << " at " << s.at.count();
  }
  // A reading taken with a clock behind the event never goes below the timeout.
  EXPECT_EQ(state.since_input(t0 + milliseconds(71000)), milliseconds(1000));
}

}  // namespace
}  // namespace kestrel
