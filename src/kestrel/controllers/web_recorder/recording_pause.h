#pragma once
// A pause of recording chosen by the user: for 15 minutes, an hour, until the next local
// midnight, or until resumed. It lives in a small file in the data folder so that a
// restart keeps it, and it ends by itself at its time (run_timer waits for that moment).
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

enum class PauseLength { Minutes15, Hour1, UntilTomorrow, UntilResumed };

// The names the page and the tray use: "15m", "1h", "tomorrow", "until_resumed".
std::optional<PauseLength> parse_pause_length(std::string_view name);
const char* pause_length_name(PauseLength length);
// When a pause of `length` begun at `now` ends: nullopt for one that waits to be resumed.
// "tomorrow" is the next local 00:00, on days that daylight saving shortens too.
std::optional<Clock::WallTime> pause_end(PauseLength length, Clock::WallTime now);

struct PauseState {
  bool paused = false;
  std::optional<Clock::WallTime> until;  // none: until resumed
  PauseLength length = PauseLength::UntilResumed;

  // {"paused", "length", "until" (ISO local time or null), "until_text" ("HH:MM" or "")}
  Json to_json() const;
  // "已暂停记录，至 HH:MM 自动恢复" / "已暂停记录"; "" when not paused.
  std::string line() const;
};

class RecordingPause {
 public:
  enum class Change { Paused, Resumed, Ended };
  // Called after every change, outside the lock, on the thread that caused it (the timer
  // thread for a pause that ran out; the constructor for one that ran out while the
  // program was not running).
  using Listener = std::function<void(Change, const PauseState&)>;

  // Reads the state file; a damaged or foreign one means "not paused".
  RecordingPause(std::filesystem::path state_file, Clock& clock, Listener listener);
  ~RecordingPause();
  RecordingPause(const RecordingPause&) = delete;
  RecordingPause& operator=(const RecordingPause&) = delete;

  // Starts a pause, replacing one that runs; returns it.
  PauseState pause(PauseLength length);
  // Ends a pause now; false when there was none.
  bool resume();
  // The pause in effect; one whose time has come ends here.
  PauseState state();
  bool paused() { return state().paused; }

  // Waits for each pause to run out and ends it, until close(). One thread at a time.
  void run_timer();
  void close();

 private:
  // Under mu_: ends a pause whose time has come; true when it did.
  bool expire_locked(Clock::WallTime now);
  void save_locked();
  void notify(Change change, const PauseState& state);

  std::filesystem::path file_;
  Clock& clock_;
  Listener listener_;
  std::mutex mu_;
  std::condition_variable changed_;
  PauseState state_;
  unsigned long long generation_ = 0;
  bool closed_ = false;
};

}  // namespace kestrel
