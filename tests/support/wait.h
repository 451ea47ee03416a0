#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace kestrel::test {

// Real-time bounded wait for a condition that other threads make true. The bound only
// matters when the condition never comes; it is generous because a loaded machine running
// sanitizer builds can hold a thread back for seconds.
inline bool wait_for_condition(const std::function<bool()>& pred,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kestrel::test
