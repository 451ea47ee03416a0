#pragma once
// What the log views remember while one user stays signed in on this computer: the day
// counts of whole past months (their rows no longer change, and a busy month costs dozens
// of service calls), and the rows that the day views fetched, so that a record picked from
// a day opens without searching the whole history.
//
// Everything belongs to one session, the signed-in phone with this computer's device id.
// A different session, and every sign-in and sign-out, empties the cache; a fetch that
// was started for an earlier session cannot fill it (its ticket is stale). Safe to use
// from the bridge's threads at once.
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/api/desktop_api/log_views.h"
#include "kestrel/util/json.h"

namespace kestrel {

class LogRowCache {
 public:
  // The rows of the day views are kept as compact JSON text up to this size; the least
  // recently shown days go first, and the day shown last is always kept whole.
  static constexpr size_t kDefaultDayBytes = 8u << 20;

  struct Ticket {
    std::string session;
    std::uint64_t generation = 0;
  };

  explicit LogRowCache(size_t max_day_bytes = kDefaultDayBytes);

  // A ticket for `session`; a session other than the current one empties the cache.
  Ticket enter(const std::string& session);
  // Sign-in and sign-out: nothing kept so far is used again.
  void clear();

  std::optional<LogDayCounts> month(const Ticket& ticket, std::chrono::year_month month) const;
  void keep_month(const Ticket& ticket, std::chrono::year_month month, LogDayCounts counts);

  // Replaces what was kept for `day_key` with these rows (those without an id are left out).
  void keep_day(const Ticket& ticket, const std::string& day_key, const std::vector<Json>& rows);
  // The row whose id, as text, is `id`, from the day views of this session.
  std::optional<Json> find_row(const Ticket& ticket, const std::string& id) const;

  // Bytes of row text held (tests).
  size_t day_bytes() const;

 private:
  struct Day {
    std::string key;
    std::unordered_map<std::string, std::string> rows;  // id text -> compact row
    size_t bytes = 0;
  };

  bool current(const Ticket& ticket) const;  // mu_ held
  void reset();                              // mu_ held

  const size_t max_day_bytes_;
  mutable std::mutex mu_;
  std::string session_;
  std::uint64_t generation_ = 1;
  std::map<std::chrono::year_month, LogDayCounts> months_;
  std::list<Day> days_;  // most recently shown first
  size_t day_bytes_ = 0;
};

}  // namespace kestrel
