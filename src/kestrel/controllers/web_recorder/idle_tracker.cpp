#include "kestrel/controllers/web_recorder/idle_tracker.h"

#include <algorithm>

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

IdleTracker::IdleTracker(std::filesystem::path buffer_path, const std::string& today)
    : buffer_path_(std::move(buffer_path)) {
  fig_.work_date = today;
  load_buffer(today);
}

void IdleTracker::load_buffer(const std::string& today) {
  // read_json_object_file answers {} for a missing, torn or foreign file.
  auto parsed = parse_idle_buffer(read_json_object_file(buffer_path_));
  if (!parsed || parsed->work_date != today) return;
  fig_ = std::move(*parsed);
}

void IdleTracker::save_buffer(const Json& doc) {
  try {
    write_json_file(buffer_path_, doc);
  } catch (...) {
    // The figures in memory stay valid; the next save tries again.
  }
}

bool IdleTracker::update_mouse(std::pair<long long, long long> pos, long long threshold) {
  if (last_mouse_pos_ && *last_mouse_pos_ == pos) {
    ++consecutive_same_mouse_;
  } else {
    consecutive_same_mouse_ = 1;
  }
  last_mouse_pos_ = pos;
  return consecutive_same_mouse_ >= threshold;
}

long long IdleTracker::consecutive_same() const {
  return consecutive_same_mouse_;
}

void IdleTracker::update_state(bool is_idle, bool force, long long now, const std::string& today,
                               long long interval_sec) {
  std::optional<Json> to_save;
  std::optional<Json> day_change_save;
  {
    std::lock_guard g(mu_);
    if (today != fig_.work_date) {
      // The last periodic upload stands for the previous day; an open session is dropped.
      fig_ = IdleFigures{today, 0, 0, {}};
      in_idle_session_ = false;
      current_idle_start_.reset();
      day_change_save = idle_buffer_json(fig_);
    }
    if (is_idle && !force) {
      if (!in_idle_session_) {
        in_idle_session_ = true;
        current_idle_start_ = now;
        ++fig_.idle_session_count;
      }
      fig_.total_idle_seconds += interval_sec;
      to_save = idle_buffer_json(fig_);
    } else if (in_idle_session_) {
      long long start = current_idle_start_.value_or(now);
      fig_.sessions.push_back(IdleSession{start, now, std::max(0LL, now - start)});
      in_idle_session_ = false;
      current_idle_start_.reset();
      to_save = idle_buffer_json(fig_);
    }
  }
  // Only the capture worker saves, one tick at a time, so the file follows the figures.
  if (day_change_save && !to_save) save_buffer(*day_change_save);
  if (to_save) save_buffer(*to_save);
}

IdleFigures IdleTracker::figures() const {
  std::lock_guard g(mu_);
  return fig_;
}

IdleFigures IdleTracker::upload_figures(long long now) const {
  std::lock_guard g(mu_);
  IdleFigures f = fig_;
  if (in_idle_session_) {
    long long start = current_idle_start_.value_or(now);
    f.sessions.push_back(IdleSession{start, now, std::max(0LL, now - start)});
  }
  return f;
}

bool IdleTracker::in_session() const {
  std::lock_guard g(mu_);
  return in_idle_session_;
}

}  // namespace kestrel
