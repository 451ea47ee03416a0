#pragma once
// Every wait and every reading of the time goes through a Clock, so tests can run
// hours of scheduler time in milliseconds with FakeClock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace kestrel {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  // Wall time (for stamps and local dates).
  virtual WallTime now() const = 0;
  // Monotonic time (for intervals and deadlines).
  virtual SteadyTime steady_now() const = 0;
  // With `lock` held on the mutex that guards `pred`, blocks on `cv` until pred() is
  // true or the steady time reaches `deadline`. Returns pred().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          SteadyTime deadline, const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
                const std::function<bool()>& pred) {
    return wait_until(lock, cv, steady_now() + d, pred);
  }
  // Plain sleep that cannot be interrupted (prefer StopEvent::wait_for).
  void sleep_for(Duration d);
  double unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  SteadyTime deadline, const std::function<bool()>& pred) override {
    return cv.wait_until(lock, deadline, pred);
  }
  static SystemClock& instance();
};

// Time stands still until advance() moves it; waiters whose deadline is reached wake.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 56));
  WallTime now() const override;
  SteadyTime steady_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  SteadyTime deadline, const std::function<bool()>& pred) override;
  void advance(Duration d);
  void set_now(WallTime t);  // moves wall and steady time by the same amount (forward only)
  // Number of threads blocked in wait_until right now whose deadline is still ahead
  // (tests use it to step in lockstep). A waiter whose deadline has passed is on its way
  // out and does not count: stepping again before it waits anew would move its next
  // deadline on.
  size_t waiters() const;
  // Blocks the caller (in real time) until at least n threads wait on this clock with a
  // deadline still ahead.
  void await_waiters(size_t n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  WallTime wall_;
  SteadyTime steady_;
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    SteadyTime deadline;
    auto operator<=>(const Waiter&) const = default;
  };
  size_t parked_locked() const;
  std::multiset<Waiter> waiters_;
};

}  // namespace kestrel
