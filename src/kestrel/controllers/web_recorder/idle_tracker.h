#pragma once
// Mouse idle detection and the day's idle statistics, with the buffer file that lets a
// restart continue the figures, closes a session that a quit or crash left open, and
// keeps the final figures of past days until the cloud has accepted them.
#include <atomic>
#include <filesystem>
#include <functional>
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
  bool operator==(const IdleSession&) const = default;
};

// The figures of one work date, as uploaded or stored.
struct IdleFigures {
  std::string work_date;
  long long total_idle_seconds = 0;
  long long idle_session_count = 0;
  std::vector<IdleSession> sessions;
  bool operator==(const IdleFigures&) const = default;
};

Json idle_sessions_json(const std::vector<IdleSession>& sessions);
// The buffer file's object: work_date, total_idle_seconds, idle_session_count, sessions.
Json idle_buffer_json(const IdleFigures& figures);
// Reads a buffer object; nullopt when a member has the wrong type (missing ones default).
std::optional<IdleFigures> parse_idle_buffer(const Json& doc);

// What one upload round sends: past days waiting for the cloud (oldest first), then the
// current day with an open session closed provisionally at the upload time.
struct IdleUploadPlan {
  std::vector<IdleFigures> past_days;
  IdleFigures current;
};

class IdleTracker {
 public:
  // The last whole second of a local date (see local_day_end_unix).
  using DayEnd = std::function<std::optional<long long>(const std::string& date)>;

  // Starts with empty figures for `today` and restores the buffer file: a session left
  // open is closed at the time it was last seen; figures of another date wait for upload
  // as a past day. A damaged or foreign file is ignored.
  IdleTracker(std::filesystem::path buffer_path, const std::string& today, DayEnd day_end = {});

  // Cursor tracking, once per tick: true when the cursor has stood still for at least
  // `threshold` consecutive ticks, this one included.
  // `input_since_last_tick`: the system saw keyboard or pointer input since the previous
  // tick, which counts like a move.
  bool update_mouse(std::pair<long long, long long> pos, long long threshold,
                    bool input_since_last_tick = false);
  // The same count where no client may read the cursor (Wayland): a tick is "the same" when
  // the session saw no input since the previous tick. When it cannot tell (nullopt) the
  // count starts again, so that idle detection is off rather than always idle.
  bool update_without_cursor(std::optional<bool> input_since_last_tick, long long threshold);
  long long consecutive_same() const;
  // Recording stops for a while (a pause): an open session ends where it was last seen,
  // and the cursor count starts afresh at the next tick, so the stretch without ticks
  // counts neither as idle nor as active.
  void break_session();

  // Statistics update, once per tick, after the idle decision. A new date first closes
  // the open session at the old day's end and keeps the old day's figures for upload.
  void update_state(bool is_idle, bool force, long long now_unix, const std::string& today,
                    long long interval_sec);

  // The current day's closed sessions only.
  IdleFigures figures() const;
  // The figures to upload now; a new date rolls the day over first, as a tick would.
  IdleUploadPlan upload_plan(long long now_unix, const std::string& today);
  // The cloud accepted these figures of a past day: they leave the buffer.
  void past_day_accepted(const IdleFigures& sent);
  std::vector<IdleFigures> past_days() const;
  bool in_session() const;

  // At most this many past days wait for the cloud; the oldest go first.
  static constexpr size_t kMaxPastDays = 31;

 private:
  void load_buffer(const std::string& today);
  // Under mu_: a new date moves the current figures to the past days.
  bool roll_over_locked(const std::string& today);
  void close_open_session_locked(long long end);
  Json buffer_doc_locked() const;
  void save_buffer();

  std::filesystem::path buffer_path_;
  DayEnd day_end_;
  // Written by the capture worker only.
  std::optional<std::pair<long long, long long>> last_mouse_pos_;
  long long consecutive_same_mouse_ = 0;
  // Set by break_session from any thread; the capture worker clears it.
  std::atomic<bool> forget_mouse_{false};
  // Statistics: read by the uploader as one snapshot.
  mutable std::mutex mu_;
  IdleFigures fig_;
  bool in_idle_session_ = false;
  std::optional<long long> current_idle_start_;
  long long last_seen_idle_ = 0;  // the last idle tick of the open session
  std::vector<IdleFigures> past_days_;
  // Serialises saves, so the file always ends up with the newest figures.
  std::mutex save_mu_;
};

}  // namespace kestrel
