#include "kestrel/controllers/web_recorder/input_activity.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(InputActivity, InputCountsOnlyWhenItCameAfterThePreviousTick) {
  const Clock::SteadyTime t0{};
  struct Step {
    seconds at;
    std::optional<milliseconds> since_input;
    std::optional<bool> expected;  // nullopt: cannot tell, which the plain answer takes as no
  } steps[] = {
      {seconds(0), milliseconds(5), std::nullopt},  // first tick: nothing to compare with
      {seconds(120), milliseconds(1000), true},     // typed a second ago
      {seconds(240), milliseconds(130000), false},  // last input before the previous tick
      {seconds(360), std::nullopt, std::nullopt},   // the system cannot tell
      {seconds(480), milliseconds(119999), true},   // just after the previous tick
      {seconds(490), milliseconds(10000), false},   // exactly at the previous tick
  };
  InputActivity plain;
  InputActivity observed;
  for (const auto& s : steps) {
    EXPECT_EQ(plain.input_since_last_tick(s.since_input, t0 + s.at), s.expected.value_or(false))
        << s.at.count();
    EXPECT_EQ(observed.observe(s.since_input, t0 + s.at), s.expected) << s.at.count();
  }
}

}  // namespace
}  // namespace kestrel
