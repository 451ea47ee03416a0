#pragma once
// Activity records the cloud has not taken yet. Every record is kept in the outbox file
// before its first upload is tried and leaves it only once the cloud has it; a sender
// thread re-sends the waiting records of the signed-in phone, oldest first, pausing
// longer after each failure. A send that may have arrived without an answer is checked
// against the day's rows in the cloud before it is sent again, so no record is stored
// twice. The outbox keeps at most a bounded number of records for a bounded time.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "kestrel/controllers/web_recorder/outbox_store.h"
#include "kestrel/controllers/web_recorder/recorder_ports.h"
#include "kestrel/util/clock.h"

namespace kestrel {

// When the sender tries again: a pause after a failure that doubles with each failed
// attempt up to a ceiling, at least as long as the cloud asked for (Retry-After).
class RetryPacing {
 public:
  RetryPacing(Clock::Duration first, Clock::Duration ceiling, Clock::Duration longest_asked);
  // A send failed at `now`. While a pause is already running only a longer Retry-After
  // moves its end; a failure of a due attempt starts the next, doubled pause.
  void failed(Clock::SteadyTime now, std::optional<Clock::Duration> retry_after);
  // Everything waiting went: the next failure pauses for the first pause again.
  void cleared();
  // The cloud took a record: waiting records may go at once.
  void resume(Clock::SteadyTime now);
  bool due(Clock::SteadyTime now) const { return now >= next_; }
  Clock::SteadyTime next_attempt() const { return next_; }
  Clock::Duration pause() const { return pause_; }

 private:
  Clock::Duration first_, ceiling_, longest_asked_;
  Clock::Duration pause_;
  Clock::SteadyTime next_{};
};

// Retry-After as seconds or as an HTTP date; nullopt when it is neither. A date in the
// past asks for no pause.
std::optional<Clock::Duration> parse_retry_after(const std::string& value, Clock::WallTime now);

struct OutboxLimits {
  long long max_records = 20000;
  Clock::Duration max_age = std::chrono::hours(24 * 30);
  Clock::Duration first_pause = std::chrono::seconds(15);
  Clock::Duration longest_pause = std::chrono::minutes(10);
  // A Retry-After beyond this is taken as this: a wrong header must not silence the
  // sender for days.
  Clock::Duration longest_asked_pause = std::chrono::hours(1);
  int check_page_size = 1000;
};

class ActivityOutbox {
 public:
  using StatusSink = std::function<void(const std::string&)>;

  // Opens the outbox file. A damaged file is moved aside (kept for the user) and a new
  // one begins; when no file can be opened at all, records are only sent, not kept, and
  // the status list says so. Starts no thread.
  ActivityOutbox(std::filesystem::path file, OutboxCloud& cloud, Clock& clock, StatusSink status,
                 OutboxLimits limits = {});
  // Stops the sender and waits for it.
  ~ActivityOutbox();
  ActivityOutbox(const ActivityOutbox&) = delete;
  ActivityOutbox& operator=(const ActivityOutbox&) = delete;

  void start();
  // Asks the sender to end after the send under way; does not wait.
  void stop();

  struct Outcome {
    bool accepted = false;  // the cloud has the record
    bool kept = false;      // not accepted, and waiting in the outbox
    long long waiting = 0;  // records of this phone waiting in the outbox
    std::string error;      // not accepted and not kept: why
  };
  // Keeps the record for `phone` and, when that phone is signed in, tries it once right
  // away on the caller's thread. `record` is what build_activity_record makes.
  Outcome submit(const std::string& phone, const Json& record);

  // Records waiting for the signed-in phone (for every phone when nobody is signed in).
  long long waiting_count();
  // Something changed that may let waiting records go (a sign-in): the sender looks now.
  void wake();

  enum class RoundEnd { Cleared, Paused, NobodySignedIn, Stopped };
  // One pass of the sender over the signed-in phone's waiting records, oldest first,
  // until they are all sent or a send fails. The sender thread runs it; so do tests.
  RoundEnd send_waiting();

  // When the sender tries next (tests and the dashboard's curiosity).
  Clock::SteadyTime next_attempt() const;
  bool keeps_records() const { return store_ != nullptr; }

 private:
  void sender_loop();
  void drop_expired();
  // The recorded_at of this device's rows of one day, and the count of unclear sends
  // when they were read.
  struct DayRows {
    unsigned long long unclear_sends = 0;
    std::set<std::string> recorded_at;
  };
  // Whether the cloud already holds this device's row with `recorded_at`; nullopt when
  // the cloud cannot tell. Days read in this round serve again while no send has ended
  // unclear since.
  std::optional<bool> in_cloud(const std::string& recorded_at,
                               std::map<std::string, DayRows>& days);
  std::optional<Clock::Duration> asked_pause(const DeliveryResult& result) const;
  void note_failure(const DeliveryResult& result);
  void release(long long id);

  OutboxCloud& cloud_;
  Clock& clock_;
  StatusSink status_;
  OutboxLimits limits_;
  std::unique_ptr<OutboxStore> store_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  RetryPacing pacing_;
  std::set<long long> in_flight_;  // rows being sent right now, by any thread
  bool waiting_hint_ = true;       // rows may wait (a previous run may have left some)
  unsigned long long hint_generation_ = 0;
  // First tries that ended without a clear answer; such a record may reach the cloud
  // after the sender read the day's rows.
  unsigned long long unclear_sends_ = 0;
  bool changed_ = false;
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace kestrel
