/*
 * Waits go through the Clock, so a FakeClock can drive them in tests.
 */
#include "kestrel/util/stop_event.h"

namespace kestrel {

void StopEvent::set() {
  {
    std::lock_guard g(mu_);
    // Storing under mu_ keeps set() from landing between a waiter's check and its wait, which
    // would lose the wakeup.
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool StopEvent::wait_for(Clock::Duration d) { return wait_until(clock_.steady_now() + d); }

bool StopEvent::wait_until(Clock::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  return clock_.wait_until(lock, cv_, deadline, [this] { return is_set(); });
}

}  // namespace kestrel
