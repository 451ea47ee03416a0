#include "kestrel/util/clock.h"

namespace kestrel {

void Clock::sleep_for(Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  wait_for(lock, cv, d, [] { return false; });
}

double Clock::unix_seconds() const {
  return std::chrono::duration<double>(now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(WallTime start)
    : wall_(start), steady_(SteadyTime{} + std::chrono::hours(1)) {}

Clock::WallTime FakeClock::now() const {
  std::lock_guard g(mu_);
  return wall_;
}

Clock::SteadyTime FakeClock::steady_now() const {
  std::lock_guard g(mu_);
  return steady_;
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           SteadyTime deadline, const std::function<bool()>& pred) {
  const Waiter key{lock.mutex(), &cv, deadline};
  {
    std::lock_guard g(mu_);
    waiters_.insert(key);
  }
  changed_.notify_all();
  bool result = false;
  while (true) {
    if (pred()) {
      result = true;
      break;
    }
    if (steady_now() >= deadline) break;
    // advance() notifies without the waiter's mutex (which may belong to a waiter that
    // is just leaving); a short real-time wait covers a notification that slipped
    // between the deadline check and the wait.
    cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  {
    std::lock_guard g(mu_);
    waiters_.erase(waiters_.find(key));
  }
  changed_.notify_all();
  return result;
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard g(mu_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += d;
    // A registered cv stays alive until its waiter deregisters, which needs mu_.
    for (const auto& w : waiters_) w.cv->notify_all();
  }
  changed_.notify_all();
}

void FakeClock::set_now(WallTime t) {
  Duration d{};
  {
    std::lock_guard g(mu_);
    if (t > wall_) d = std::chrono::duration_cast<Duration>(t - wall_);
  }
  advance(d);
}

size_t FakeClock::parked_locked() const {
  size_t n = 0;
  for (const auto& w : waiters_) n += w.deadline > steady_;
  return n;
}

size_t FakeClock::waiters() const {
  std::lock_guard g(mu_);
  return parked_locked();
}

void FakeClock::await_waiters(size_t n) const {
  std::unique_lock l(mu_);
  changed_.wait(l, [&] { return parked_locked() >= n; });
}

}  // namespace kestrel
