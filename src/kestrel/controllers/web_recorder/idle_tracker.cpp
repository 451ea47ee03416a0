#include "kestrel/controllers/web_recorder/idle_tracker.h"

#include <algorithm>

#include "kestrel/util/time.h"

namespace kestrel {

Json idle_sessions_json(const std::vector<IdleSession>& sessions) {
  Json out = Json::array();
  for (const auto& s : sessions) {
    Json item = Json::object();
    item["start"] = s.start;
    item["end"] = s.end;
    item["duration"] = s.duration;
    out.push_back(std::move(item));
  }
  return out;
}

Json idle_buffer_json(const IdleFigures& f) {
  Json doc = Json::object();
  doc["work_date"] = f.work_date;
  doc["total_idle_seconds"] = f.total_idle_seconds;
  doc["idle_session_count"] = f.idle_session_count;
  doc["sessions"] = idle_sessions_json(f.sessions);
  return doc;
}

std::optional<IdleFigures> parse_idle_buffer(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  IdleFigures f;
  auto work_date = doc.find("work_date");
  if (work_date == doc.end() || !work_date->is_string()) return std::nullopt;
  f.work_date = work_date->get<std::string>();
  auto integer = [&](const char* key, long long& out) {
    auto it = doc.find(key);
    if (it == doc.end()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<long long>();
    return true;
  };
  if (!integer("total_idle_seconds", f.total_idle_seconds)) return std::nullopt;
  if (!integer("idle_session_count", f.idle_session_count)) return std::nullopt;
  auto sessions = doc.find("sessions");
  if (sessions != doc.end()) {
    if (!sessions->is_array()) return std::nullopt;
    for (const auto& s : *sessions) {
      if (!s.is_object()) return std::nullopt;
      IdleSession session;
      for (auto [key, field] : {std::pair{"start", &session.start}, std::pair{"end", &session.end},
                                std::pair{"duration", &session.duration}}) {
        auto it = s.find(key);
        if (it == s.end() || !it->is_number_integer()) return std::nullopt;
        *field = it->get<long long>();
      }
      f.sessions.push_back(session);
    }
  }
  return f;
}

namespace {

// Members after the four that every version reads: the open session, and the final
// figures of past days that the cloud has not accepted yet. A reader that knows only the
// four skips them.
constexpr const char* kOpenSession = "open_session";
constexpr const char* kPendingDays = "pending_days";

std::optional<std::pair<long long, long long>> parse_open_session(const Json& doc) {
  auto it = doc.find(kOpenSession);
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  auto start = it->find("start");
  auto seen = it->find("last_seen");
  if (start == it->end() || seen == it->end() || !start->is_number_integer() ||
      !seen->is_number_integer()) {
    return std::nullopt;
  }
  return std::pair{start->get<long long>(), seen->get<long long>()};
}

std::vector<IdleFigures> parse_pending_days(const Json& doc) {
  std::vector<IdleFigures> out;
  auto it = doc.find(kPendingDays);
  if (it == doc.end() || !it->is_array()) return out;
  for (const Json& day : *it) {
    // A damaged entry is skipped; the others still reach the cloud.
    if (auto f = parse_idle_buffer(day)) out.push_back(std::move(*f));
  }
  return out;
}

IdleSession closed_session(long long start, long long end) {
  end = std::max(start, end);
  return IdleSession{start, end, end - start};
}

}  // namespace

IdleTracker::IdleTracker(std::filesystem::path buffer_path, const std::string& today,
                         DayEnd day_end)
    : buffer_path_(std::move(buffer_path)), day_end_(std::move(day_end)) {
  if (!day_end_) day_end_ = [](const std::string& date) { return local_day_end_unix(date); };
  fig_.work_date = today;
  load_buffer(today);
}

void IdleTracker::load_buffer(const std::string& today) {
  // read_json_object_file answers {} for a missing, torn or foreign file.
  const Json doc = read_json_object_file(buffer_path_);
  auto parsed = parse_idle_buffer(doc);
  if (!parsed) return;
  std::lock_guard g(mu_);
  past_days_ = parse_pending_days(doc);
  fig_ = std::move(*parsed);
  if (auto open = parse_open_session(doc)) {
    // The program ended while the user was idle: the session ends where it was last
    // seen, so the totals and the session list of the day agree.
    auto [start, seen] = *open;
    if (auto day_end = day_end_(fig_.work_date)) seen = std::min(seen, *day_end);
    fig_.sessions.push_back(closed_session(start, seen));
  }
  // Figures of another date wait for upload as a past day. Nothing is written here:
  // loading the same file again gives the same figures, and the next save records them.
  roll_over_locked(today);
}

bool IdleTracker::roll_over_locked(const std::string& today) {
  if (today == fig_.work_date) return false;
  if (in_idle_session_) {
    // The session ran into the night: it ends with its day.
    close_open_session_locked(day_end_(fig_.work_date).value_or(last_seen_idle_));
  }
  past_days_.push_back(std::move(fig_));
  fig_ = IdleFigures{today, 0, 0, {}};
  // A date seen again (the clock was set back) continues its own figures.
  for (auto it = past_days_.begin(); it != past_days_.end(); ++it) {
    if (it->work_date == today) {
      fig_ = std::move(*it);
      past_days_.erase(it);
      break;
    }
  }
  while (past_days_.size() > kMaxPastDays) past_days_.erase(past_days_.begin());
  return true;
}

void IdleTracker::close_open_session_locked(long long end) {
  const long long start = current_idle_start_.value_or(end);
  fig_.sessions.push_back(closed_session(start, end));
  in_idle_session_ = false;
  current_idle_start_.reset();
}

Json IdleTracker::buffer_doc_locked() const {
  Json doc = idle_buffer_json(fig_);
  if (in_idle_session_) {
    Json open = Json::object();
    open["start"] = current_idle_start_.value_or(last_seen_idle_);
    open["last_seen"] = last_seen_idle_;
    doc[kOpenSession] = std::move(open);
  }
  if (!past_days_.empty()) {
    Json days = Json::array();
    for (const auto& day : past_days_) days.push_back(idle_buffer_json(day));
    doc[kPendingDays] = std::move(days);
  }
  return doc;
}

void IdleTracker::save_buffer() {
  std::lock_guard save(save_mu_);
  Json doc;
  {
    std::lock_guard g(mu_);
    doc = buffer_doc_locked();
  }
  try {
    write_json_file(buffer_path_, doc);
  } catch (...) {
    // The figures in memory stay valid; the next save tries again.
  }
}

bool IdleTracker::update_mouse(std::pair<long long, long long> pos, long long threshold,
                               bool input_since_last_tick) {
  if (forget_mouse_.exchange(false)) last_mouse_pos_.reset();
  // Typing with the pointer at rest is work: any input resets the count like a move.
  if (last_mouse_pos_ && *last_mouse_pos_ == pos && !input_since_last_tick) {
    ++consecutive_same_mouse_;
  } else {
    consecutive_same_mouse_ = 1;
  }
  last_mouse_pos_ = pos;
  return consecutive_same_mouse_ >= threshold;
}

bool IdleTracker::update_without_cursor(std::optional<bool> input_since_last_tick,
                                        long long threshold) {
  // A known quiet tick extends the run; the first tick, input and "cannot tell" start one.
  if (input_since_last_tick == false && consecutive_same_mouse_ > 0) {
    ++consecutive_same_mouse_;
  } else {
    consecutive_same_mouse_ = 1;
  }
  last_mouse_pos_.reset();
  // With no way to tell, the run never grows: even a threshold of one stays working.
  return input_since_last_tick.has_value() && consecutive_same_mouse_ >= threshold;
}

long long IdleTracker::consecutive_same() const {
  return consecutive_same_mouse_;
}

void IdleTracker::update_state(bool is_idle, bool force, long long now, const std::string& today,
                               long long interval_sec) {
  bool changed = false;
  {
    std::lock_guard g(mu_);
    changed = roll_over_locked(today);
    if (is_idle && !force) {
      if (!in_idle_session_) {
        in_idle_session_ = true;
        current_idle_start_ = now;
        ++fig_.idle_session_count;
      }
      last_seen_idle_ = now;
      fig_.total_idle_seconds += interval_sec;
      changed = true;
    } else if (in_idle_session_) {
      close_open_session_locked(now);
      changed = true;
    }
  }
  if (changed) save_buffer();
}

void IdleTracker::break_session() {
  forget_mouse_.store(true);
  {
    std::lock_guard g(mu_);
    if (!in_idle_session_) return;
    close_open_session_locked(last_seen_idle_);
  }
  save_buffer();
}

IdleFigures IdleTracker::figures() const {
  std::lock_guard g(mu_);
  return fig_;
}

IdleUploadPlan IdleTracker::upload_plan(long long now, const std::string& today) {
  IdleUploadPlan plan;
  bool rolled = false;
  {
    std::lock_guard g(mu_);
    rolled = roll_over_locked(today);
    plan.past_days = past_days_;
    plan.current = fig_;
    if (in_idle_session_) {
      plan.current.sessions.push_back(closed_session(current_idle_start_.value_or(now), now));
    }
  }
  if (rolled) save_buffer();
  return plan;
}

void IdleTracker::past_day_accepted(const IdleFigures& sent) {
  {
    std::lock_guard g(mu_);
    // Only the figures that were sent: a day that changed meanwhile is sent again.
    auto it = std::find(past_days_.begin(), past_days_.end(), sent);
    if (it == past_days_.end()) return;
    past_days_.erase(it);
  }
  save_buffer();
}

std::vector<IdleFigures> IdleTracker::past_days() const {
  std::lock_guard g(mu_);
  return past_days_;
}

bool IdleTracker::in_session() const {
  std::lock_guard g(mu_);
  return in_idle_session_;
}

}  // namespace kestrel
