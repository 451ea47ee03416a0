#pragma once
// Mouse idle detection and the day's idle statistics, with the buffer file that lets a
// restart on the same day continue the figures.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/util/json.h"

namespace kestrel {

struct IdleSession {
  long long start = 0;
  long long end = 0;
  long long duration = 0;
};

// The figures of one work date, as uploaded or stored.
struct IdleFigures {
  std::string work_date;
  long long total_idle_seconds = 0;
  long long idle_session_count = 0;
  std::vector<IdleSession> sessions;
};

Json idle_sessions_json(const std::vector<IdleSession>& sessions);
// The buffer file's object: work_date, total_idle_seconds, idle_session_count, sessions.
Json idle_buffer_json(const IdleFigures& figures);
// Reads a buffer object; nullopt when a member has the wrong type (missing ones default).
std::optional<IdleFigures> parse_idle_buffer(const Json& doc);

class IdleTracker {
 public:
  // Starts with empty figures for `today` and restores them from the buffer file when it
  // holds figures of that same date; a damaged or foreign file is ignored.
  IdleTracker(std::filesystem::path buffer_path, const std::string& today);

  // Cursor tracking, once per tick: true when the cursor has stood still for at least
  // `threshold` consecutive ticks, this one included.
  bool update_mouse(std::pair<long long, long long> pos, long long threshold);
  long long consecutive_same() const;

  // Statistics update, once per tick, after the idle decision.
  void update_state(bool is_idle, bool force, long long now_unix, const std::string& today,
                    long long interval_sec);

  // The closed sessions only (what the buffer holds).
  IdleFigures figures() const;
  // For an upload: the open session, if any, is appended closed at `now_unix`.
  IdleFigures upload_figures(long long now_unix) const;
  bool in_session() const;

 private:
  void load_buffer(const std::string& today);
  void save_buffer(const Json& doc);

  std::filesystem::path buffer_path_;
  // Written by the capture worker only.
  std::optional<std::pair<long long, long long>> last_mouse_pos_;
  long long consecutive_same_mouse_ = 0;
  // Statistics: read by the uploader as one snapshot.
  mutable std::mutex mu_;
  IdleFigures fig_;
  bool in_idle_session_ = false;
  std::optional<long long> current_idle_start_;
};

}  // namespace kestrel
