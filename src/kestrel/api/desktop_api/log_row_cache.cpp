/*
 * Keeps month counts and day rows behind one mutex. Each read or write goes through only with a
 * Ticket from enter() whose session and generation still match. reset() raises the generation, so
 * every ticket handed out before it stops working. Day rows are held as compact JSON text in a
 * list ordered by last use and trimmed to the byte limit.
 */
#include "kestrel/api/desktop_api/log_row_cache.h"

namespace kestrel {

LogRowCache::LogRowCache(size_t max_day_bytes) : max_day_bytes_(max_day_bytes) {}

LogRowCache::Ticket LogRowCache::enter(const std::string& session) {
  std::lock_guard lock(mu_);
  if (session != session_) {
    reset();
    session_ = session;
  }
  return Ticket{session_, generation_};
}

void LogRowCache::clear() {
  std::lock_guard lock(mu_);
  reset();
}

// Callers hold mu_. Raising the generation is what makes earlier tickets fail current(), even when
// the session text stays the same, as after clear().
void LogRowCache::reset() {
  ++generation_;
  months_.clear();
  days_.clear();
  day_bytes_ = 0;
}

bool LogRowCache::current(const Ticket& ticket) const {
  return ticket.generation == generation_ && ticket.session == session_;
}

std::optional<LogDayCounts> LogRowCache::month(const Ticket& ticket,
                                               std::chrono::year_month month) const {
  std::lock_guard lock(mu_);
  if (!current(ticket)) return std::nullopt;
  auto it = months_.find(month);
  if (it == months_.end()) return std::nullopt;
  return it->second;
}

void LogRowCache::keep_month(const Ticket& ticket, std::chrono::year_month month,
                             LogDayCounts counts) {
  std::lock_guard lock(mu_);
  if (current(ticket)) months_[month] = std::move(counts);
}

void LogRowCache::keep_day(const Ticket& ticket, const std::string& day_key,
                           const std::vector<Json>& rows) {
  // The text is made before taking the lock: a busy day is thousands of rows.
  Day day{day_key, {}, 0};
  for (const auto& row : rows) {
    std::string id = row_id_text(row);
    if (id.empty() || day.rows.count(id) > 0) continue;  // the first row with an id wins
    std::string text = dump_compact(row);
    // An id "42" with a 30-character row adds 32 bytes.
    day.bytes += id.size() + text.size();
    day.rows.emplace(std::move(id), std::move(text));
  }

  std::lock_guard lock(mu_);
  if (!current(ticket)) return;
  // An older copy of the same day is removed first, so its bytes are not counted twice and the day
  // moves to the front.
  for (auto it = days_.begin(); it != days_.end(); ++it) {
    if (it->key == day_key) {
      day_bytes_ -= it->bytes;
      days_.erase(it);
      break;
    }
  }
  day_bytes_ += day.bytes;
  days_.push_front(std::move(day));
  // Days are dropped from the back, least recently shown first. The size check keeps the new front
  // day even if it alone exceeds the limit: a 10 MiB day under the 8 MiB default evicts all others
  // and stays.
  while (day_bytes_ > max_day_bytes_ && days_.size() > 1) {
    day_bytes_ -= days_.back().bytes;
    days_.pop_back();
  }
}

std::optional<Json> LogRowCache::find_row(const Ticket& ticket, const std::string& id) const {
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (!current(ticket)) return std::nullopt;
    for (const auto& day : days_) {
      auto it = day.rows.find(id);
      if (it != day.rows.end()) {
        text = it->second;
        break;
      }
    }
  }
  // Stored rows are compact JSON, which is never empty, so empty text means no day held the id.
  // Parsing happens after the lock is released.
  if (text.empty()) return std::nullopt;
  return parse_json(text);
}

size_t LogRowCache::day_bytes() const {
  std::lock_guard lock(mu_);
  return day_bytes_;
}

}  // namespace kestrel
