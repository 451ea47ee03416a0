#pragma once
// The status lines of captures on a desktop that hands out the screens only with the
// user's consent: while it is missing every tick is skipped, and the user reads that once
// (not once per tick); a line about how the screens are read appears once as well.
#include <mutex>
#include <optional>
#include <string>

namespace kestrel {

class CaptureGrantWait {
 public:
  // A tick found no consent: the line to show, or nullopt when it is shown already.
  std::optional<std::string> waiting(const std::string& line) {
    std::lock_guard lock(mu_);
    if (waiting_ && line == waiting_line_) return std::nullopt;
    waiting_ = true;
    waiting_line_ = line;
    return line;
  }
  // A capture worked: the wait is over. `notice` is returned when it is new.
  std::optional<std::string> captured(const std::string& notice) {
    std::lock_guard lock(mu_);
    waiting_ = false;
    if (notice.empty() || notice == last_notice_) return std::nullopt;
    last_notice_ = notice;
    return notice;
  }

 private:
  std::mutex mu_;
  bool waiting_ = false;
  std::string waiting_line_;
  std::string last_notice_;
};

}  // namespace kestrel
