#pragma once
// The recorder's status list: the newest lines "HH:MM:SS message", oldest first. Every
// background part of the program reports through it and the UI polls it.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/util/clock.h"

namespace kestrel {

class StatusList {
 public:
  static constexpr size_t kCapacity = 30;

  explicit StatusList(Clock& clock) : clock_(clock) {}
  // Stamps the line with the local time; safe from any thread; never fails.
  void post(std::string_view text);
  // A copy, oldest first, at most kCapacity lines.
  std::vector<std::string> lines() const;

 private:
  Clock& clock_;
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

}  // namespace kestrel
