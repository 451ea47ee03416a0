#include "kestrel/controllers/web_recorder/status_list.h"

#include "kestrel/util/time.h"

namespace kestrel {

void StatusList::post(std::string_view text) {
  try {
    std::string line = local_hms(clock_.now());
    line += ' ';
    line += text;
    std::lock_guard g(mu_);
    lines_.push_back(std::move(line));
    while (lines_.size() > kCapacity) lines_.pop_front();
  } catch (...) {
    // A status line is never worth a failure of the work that posts it.
  }
}

std::vector<std::string> StatusList::lines() const {
  std::lock_guard g(mu_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace kestrel
