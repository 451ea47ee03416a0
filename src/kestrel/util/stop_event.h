#pragma once
// A flag that background loops wait on: every wait ends at once when it is set.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kestrel/util/clock.h"

namespace kestrel {

class StopEvent {
 public:
  explicit StopEvent(Clock& clock) : clock_(clock) {}
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Waits up to d; true when the event is set (at once or during the wait).
  bool wait_for(Clock::Duration d);
  bool wait_until(Clock::SteadyTime deadline);
  Clock& clock() const { return clock_; }

 private:
  Clock& clock_;
  std::atomic<bool> set_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace kestrel
