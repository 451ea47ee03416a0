#include "kestrel/controllers/web_recorder/recording_pause.h"

#include <algorithm>
#include <utility>

#include "kestrel/util/time.h"

namespace kestrel {
namespace {

struct LengthName {
  PauseLength length;
  const char* name;
};
constexpr LengthName kLengthNames[] = {
    {PauseLength::Minutes15, "15m"},
    {PauseLength::Hour1, "1h"},
    {PauseLength::UntilTomorrow, "tomorrow"},
    {PauseLength::UntilResumed, "until_resumed"},
};

// A wall-clock change or a suspended computer must not stretch a pause: the timer looks
// at the wall clock again at least this often.
constexpr auto kLongestTimerWait = std::chrono::seconds(30);

long long unix_ms(Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::WallTime from_unix_ms(long long ms) {
  return Clock::WallTime{} +
         std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::milliseconds(ms));
}

Json file_doc(const PauseState& s) {
  Json doc = Json::object();
  doc["paused"] = true;
  doc["length"] = pause_length_name(s.length);
  doc["until_unix_ms"] = s.until ? Json(unix_ms(*s.until)) : Json();
  return doc;
}

PauseState parse_file_doc(const Json& doc) {
  PauseState s;
  auto paused = doc.find("paused");
  if (paused == doc.end() || !paused->is_boolean() || !paused->get<bool>()) return s;
  auto length = doc.find("length");
  auto until = doc.find("until_unix_ms");
  if (length == doc.end() || !length->is_string()) return s;
  const auto parsed = parse_pause_length(length->get<std::string>());
  if (!parsed) return s;
  if (until == doc.end() || (!until->is_null() && !until->is_number_integer())) return s;
  // A pause that waits for the user has no end; every other one has.
  if (until->is_null() != (*parsed == PauseLength::UntilResumed)) return s;
  s.paused = true;
  s.length = *parsed;
  if (!until->is_null()) s.until = from_unix_ms(until->get<long long>());
  return s;
}

}  // namespace

std::optional<PauseLength> parse_pause_length(std::string_view name) {
  for (const auto& entry : kLengthNames) {
    if (name == entry.name) return entry.length;
  }
  return std::nullopt;
}

const char* pause_length_name(PauseLength length) {
  for (const auto& entry : kLengthNames) {
    if (entry.length == length) return entry.name;
  }
  return "until_resumed";
}

std::optional<Clock::WallTime> pause_end(PauseLength length, Clock::WallTime now) {
  switch (length) {
    case PauseLength::Minutes15:
      return now + std::chrono::minutes(15);
    case PauseLength::Hour1:
      return now + std::chrono::hours(1);
    case PauseLength::UntilTomorrow: {
      // The last second of today plus one is the next 00:00, however long the day is.
      const auto day_end = local_day_end_unix(local_date(now));
      if (!day_end) return now + std::chrono::hours(24);
      return Clock::WallTime{} + std::chrono::seconds(*day_end + 1);
    }
    case PauseLength::UntilResumed:
      break;
  }
  return std::nullopt;
}

Json PauseState::to_json() const {
  Json out = Json::object();
  out["paused"] = paused;
  out["length"] = paused ? Json(pause_length_name(length)) : Json();
  out["until"] = paused && until ? Json(iso_local_ms(*until)) : Json();
  out["until_text"] = paused && until ? format_local(*until, "%H:%M") : std::string();
  return out;
}

std::string PauseState::line() const {
  if (!paused) return {};
  if (!until) return "已暂停记录";
  return "已暂停记录，至 " + format_local(*until, "%H:%M") + " 自动恢复";
}

RecordingPause::RecordingPause(std::filesystem::path state_file, Clock& clock, Listener listener)
    : file_(std::move(state_file)), clock_(clock), listener_(std::move(listener)) {
  state_ = parse_file_doc(read_json_object_file(file_));
  // A pause that ran out while the program was not running ends now, with its line.
  PauseState ended;
  bool expired = false;
  {
    std::lock_guard g(mu_);
    ended = state_;
    expired = expire_locked(clock_.now());
  }
  if (expired) notify(Change::Ended, ended);
}

RecordingPause::~RecordingPause() {
  close();
}

PauseState RecordingPause::pause(PauseLength length) {
  PauseState s;
  s.paused = true;
  s.length = length;
  s.until = pause_end(length, clock_.now());
  {
    std::lock_guard g(mu_);
    state_ = s;
    ++generation_;
    save_locked();
  }
  changed_.notify_all();
  notify(Change::Paused, s);
  return s;
}

bool RecordingPause::resume() {
  PauseState was;
  {
    std::lock_guard g(mu_);
    if (!state_.paused) return false;
    was = state_;
    state_ = PauseState{};
    ++generation_;
    save_locked();
  }
  changed_.notify_all();
  notify(Change::Resumed, was);
  return true;
}

PauseState RecordingPause::state() {
  PauseState now_state;
  PauseState ended;
  bool expired = false;
  {
    std::lock_guard g(mu_);
    ended = state_;
    expired = expire_locked(clock_.now());
    now_state = state_;
  }
  if (expired) {
    changed_.notify_all();
    notify(Change::Ended, ended);
  }
  return now_state;
}

bool RecordingPause::expire_locked(Clock::WallTime now) {
  if (!state_.paused || !state_.until || now < *state_.until) return false;
  state_ = PauseState{};
  ++generation_;
  save_locked();
  return true;
}

void RecordingPause::save_locked() {
  std::error_code ec;
  try {
    if (state_.paused) {
      write_json_file(file_, file_doc(state_));
    } else {
      std::filesystem::remove(file_, ec);
    }
  } catch (...) {
    // The pause holds in memory; only a restart would forget it.
  }
}

void RecordingPause::notify(Change change, const PauseState& state) {
  if (!listener_) return;
  try {
    listener_(change, state);
  } catch (...) {
    // Whoever listens reports its own failures; the pause itself stands.
  }
}

void RecordingPause::run_timer() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    const unsigned long long seen = generation_;
    auto wait = std::chrono::duration_cast<Clock::Duration>(kLongestTimerWait);
    if (state_.paused && state_.until) {
      const auto left = *state_.until - clock_.now();
      wait = std::clamp(std::chrono::duration_cast<Clock::Duration>(left), Clock::Duration::zero(),
                        wait);
    }
    clock_.wait_for(lock, changed_, wait, [&] { return closed_ || generation_ != seen; });
    if (closed_) return;
    if (generation_ != seen) continue;
    PauseState ended = state_;
    if (expire_locked(clock_.now())) {
      lock.unlock();
      notify(Change::Ended, ended);
      lock.lock();
    }
  }
}

void RecordingPause::close() {
  {
    std::lock_guard g(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace kestrel
