#include "kestrel/controllers/web_recorder/activity_outbox.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include "kestrel/controllers/web_recorder/cloud_result.h"
#include "kestrel/native/calendar.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

long long unix_seconds(Clock::WallTime t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the only date form servers may send today).
std::optional<Clock::WallTime> parse_http_date(const std::string& text) {
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto comma = text.find(", ");
  if (comma == std::string::npos) return std::nullopt;
  const std::string rest = text.substr(comma + 2);
  // dd Mon yyyy hh:mm:ss GMT
  if (rest.size() != 24 || rest.compare(20, 4, " GMT") != 0) return std::nullopt;
  auto number = [&](size_t pos, size_t len) -> std::optional<int> {
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
      value = value * 10 + (rest[i] - '0');
    }
    return value;
  };
  std::tm tm{};
  auto day = number(0, 2), year = number(7, 4), hour = number(12, 2), minute = number(15, 2),
       second = number(18, 2);
  if (!day || !year || !hour || !minute || !second || rest[2] != ' ' || rest[6] != ' ' ||
      rest[11] != ' ' || rest[14] != ':' || rest[17] != ':') {
    return std::nullopt;
  }
  const auto month = std::find(months.begin(), months.end(), rest.substr(3, 3));
  if (month == months.end()) return std::nullopt;
  tm.tm_mday = *day;
  tm.tm_mon = static_cast<int>(month - months.begin());
  tm.tm_year = *year - 1900;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const time_t t = utc_calendar_to_time(tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// Holds a row for one sender (the analysis worker's first try or the sender thread).
class Claim {
 public:
  Claim(std::mutex& mu, std::set<long long>& in_flight, long long id)
      : mu_(mu), in_flight_(in_flight), id_(id) {}
  ~Claim() {
    std::lock_guard g(mu_);
    in_flight_.erase(id_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::mutex& mu_;
  std::set<long long>& in_flight_;
  long long id_;
};

// A refusal the cloud would repeat for this record whatever the time (a malformed or too
// large request), as opposed to one of the moment (overload, a server fault, a sign-in
// problem). Such a record must not hold up the ones behind it.
bool refused_for_good(const DeliveryResult& result) {
  const long s = result.http_status;
  return result.delivery == Delivery::Refused && s >= 400 && s < 500 && s != 408 && s != 429;
}

std::string day_of(const std::string& recorded_at) {
  return recorded_at.size() >= 10 ? recorded_at.substr(0, 10) : std::string();
}

}  // namespace

// ---- pacing ----

RetryPacing::RetryPacing(Clock::Duration first, Clock::Duration ceiling,
                         Clock::Duration longest_asked)
    : first_(first), ceiling_(ceiling), longest_asked_(longest_asked), pause_(first) {}

void RetryPacing::failed(Clock::SteadyTime now, std::optional<Clock::Duration> retry_after) {
  if (retry_after) retry_after = std::min(*retry_after, longest_asked_);
  if (now < next_) {
    // Several sends can fail within one pause (the analysis workers' first tries): the
    // pause counts once.
    if (retry_after && now + *retry_after > next_) next_ = now + *retry_after;
    return;
  }
  next_ = now + std::max(pause_, retry_after.value_or(Clock::Duration::zero()));
  pause_ = std::min(pause_ * 2, ceiling_);
}

void RetryPacing::cleared() {
  pause_ = first_;
}

void RetryPacing::resume(Clock::SteadyTime now) {
  next_ = std::min(next_, now);
}

std::optional<Clock::Duration> parse_retry_after(const std::string& value, Clock::WallTime now) {
  size_t begin = value.find_first_not_of(" \t");
  size_t end = value.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  const std::string text = value.substr(begin, end - begin + 1);
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a year is as good as a year; the caller caps it far lower anyway.
    if (text.size() > 8) return std::chrono::hours(24 * 365);
    return seconds(std::stoll(text));
  }
  const auto at = parse_http_date(text);
  if (!at) return std::nullopt;
  if (*at <= now) return Clock::Duration::zero();
  return std::chrono::duration_cast<Clock::Duration>(*at - now);
}

// ---- the outbox ----

ActivityOutbox::ActivityOutbox(fs::path file, OutboxCloud& cloud, Clock& clock, StatusSink status,
                               OutboxLimits limits)
    : cloud_(cloud),
      clock_(clock),
      status_(std::move(status)),
      limits_(limits),
      pacing_(limits.first_pause, limits.longest_pause, limits.longest_asked_pause) {
  try {
    store_ = std::make_unique<OutboxStore>(file);
  } catch (const OutboxStoreError& e) {
    std::string error = error_text(e);
    std::error_code ec;
    if (e.damaged() && fs::exists(file, ec)) {
      // The damaged file may still hold records someone can rescue: it is kept aside.
      const std::string aside =
          file.string() + ".damaged-" + std::to_string(unix_seconds(clock_.now()));
      for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::rename(file.string() + suffix, aside + suffix, ec);
      }
      try {
        store_ = std::make_unique<OutboxStore>(file);
        if (status_) {
          status_("本地待上传日志文件已损坏，已另存为 " + fs::path(aside).filename().string() +
                  "，并新建了一个");
        }
      } catch (...) {
        error = current_error_text();
      }
    }
    if (!store_ && status_) {
      status_("本地待上传日志文件无法打开（" + error + "），云端未收下的日志将无法暂存");
    }
  } catch (...) {
    if (status_) {
      status_("本地待上传日志文件无法打开（" + current_error_text() +
              "），云端未收下的日志将无法暂存");
    }
  }
}

ActivityOutbox::~ActivityOutbox() {
  stop();
  if (sender_.joinable()) sender_.join();
}

void ActivityOutbox::start() {
  std::lock_guard g(mu_);
  if (stopping_ || sender_.joinable()) return;
  sender_ = std::thread([this] { sender_loop(); });
}

void ActivityOutbox::stop() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
    changed_ = true;
  }
  cv_.notify_all();
}

void ActivityOutbox::wake() {
  {
    std::lock_guard g(mu_);
    waiting_hint_ = true;
    ++hint_generation_;
    changed_ = true;
  }
  cv_.notify_all();
}

Clock::SteadyTime ActivityOutbox::next_attempt() const {
  std::lock_guard g(mu_);
  return pacing_.next_attempt();
}

long long ActivityOutbox::waiting_count() {
  if (!store_) return 0;
  try {
    return store_->count(cloud_.user_phone());
  } catch (...) {
    return 0;
  }
}

void ActivityOutbox::release(long long id) {
  std::lock_guard g(mu_);
  in_flight_.erase(id);
}

std::optional<Clock::Duration> ActivityOutbox::asked_pause(const DeliveryResult& result) const {
  if (!result.retry_after) return std::nullopt;
  return parse_retry_after(*result.retry_after, clock_.now());
}

void ActivityOutbox::note_failure(const DeliveryResult& result) {
  const auto asked = asked_pause(result);
  {
    std::lock_guard g(mu_);
    pacing_.failed(clock_.steady_now(), asked);
    changed_ = true;
  }
  cv_.notify_all();
}

void ActivityOutbox::drop_expired() {
  if (!store_) return;
  long long dropped = 0;
  try {
    const long long max_age = std::chrono::duration_cast<seconds>(limits_.max_age).count();
    dropped = store_->prune(unix_seconds(clock_.now()) - max_age, limits_.max_records);
  } catch (...) {
    return;  // the next record or round tries again
  }
  if (dropped > 0 && status_) {
    const long long days =
        std::chrono::duration_cast<std::chrono::hours>(limits_.max_age).count() / 24;
    status_("本地待上传日志超出上限（最多 " + std::to_string(limits_.max_records) + " 条、" +
            std::to_string(days) + " 天），已丢弃最早的 " + std::to_string(dropped) + " 条");
  }
}

ActivityOutbox::Outcome ActivityOutbox::submit(const std::string& phone, const Json& record) {
  Outcome out;
  std::string recorded_at;
  if (auto it = record.find("recorded_at"); it != record.end() && it->is_string()) {
    recorded_at = it->get<std::string>();
  }
  long long id = 0;
  if (store_) {
    try {
      const std::string body = dump_compact(record);
      std::lock_guard g(mu_);
      id = store_->add(phone, recorded_at, body, unix_seconds(clock_.now()));
      // Claimed in the same breath, so the sender never sends it alongside this try.
      in_flight_.insert(id);
    } catch (...) {
      out.error = current_error_text();
    }
  }
  if (id) drop_expired();

  DeliveryResult result;
  const bool signed_in = cloud_.user_phone() == phone;
  if (signed_in) {
    try {
      result = cloud_.save_activity_record(phone, record);
    } catch (...) {
      result.delivery = Delivery::Unknown;
      result.reply = Json{{"success", false}, {"message", current_error_text()}};
    }
  } else {
    result.reply = Json{{"success", false}, {"message", "未登录"}};
  }

  if (result.accepted()) {
    out.accepted = true;
    if (id) {
      try {
        store_->remove(id);
      } catch (...) {
        // Left unsure: the sender finds it in the cloud and removes it then.
      }
      release(id);
    }
    bool waiting = false;
    {
      std::lock_guard g(mu_);
      // The cloud is back: what waits goes now rather than at the end of the pause.
      if (waiting_hint_ && !pacing_.due(clock_.steady_now())) {
        pacing_.resume(clock_.steady_now());
        changed_ = waiting = true;
      }
    }
    if (waiting) cv_.notify_all();
    return out;
  }

  if (id) {
    try {
      store_->note_attempt(id, signed_in && result.delivery == Delivery::Unknown,
                           cloud_message(result.reply));
    } catch (...) {
      // Still kept; at worst it is checked against the cloud before it goes again.
    }
    {
      std::lock_guard g(mu_);
      in_flight_.erase(id);
      if (signed_in && result.delivery == Delivery::Unknown) ++unclear_sends_;
    }
    out.kept = true;
    try {
      out.waiting = store_->count(phone);
    } catch (...) {
      out.waiting = 0;
    }
  } else {
    const std::string why = cloud_message(result.reply);
    out.error = out.error.empty() ? why : why + "；" + out.error;
  }
  if (signed_in) note_failure(result);
  wake();
  return out;
}

std::optional<bool> ActivityOutbox::in_cloud(const std::string& recorded_at,
                                             std::map<std::string, DayRows>& days) {
  const std::string day = day_of(recorded_at);
  // Without a readable day the cloud files the row under its arrival: nothing to look up.
  if (day.empty()) return false;
  unsigned long long unclear = 0;
  {
    std::lock_guard g(mu_);
    unclear = unclear_sends_;
  }
  if (auto it = days.find(day); it != days.end() && it->second.unclear_sends == unclear) {
    return it->second.recorded_at.count(recorded_at) > 0;
  }
  std::set<std::string> seen;
  const int limit = std::max(1, limits_.check_page_size);
  // A day holds at most 8,640 records at the shortest interval; the page cap only guards
  // against a reply that never ends.
  for (int page = 1; page <= 1000; ++page) {
    Json reply = cloud_.get_device_logs(day, limit, page);
    if (!cloud_success(reply)) return std::nullopt;
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) return std::nullopt;
    for (const Json& row : *data) {
      if (!row.is_object()) continue;
      auto at = row.find("recorded_at");
      if (at != row.end() && at->is_string()) seen.insert(at->get<std::string>());
    }
    long long pages = 0;
    if (auto p = reply.find("pages"); p != reply.end() && p->is_number()) {
      pages = p->get<long long>();
    }
    if (data->empty() || page >= pages) break;
  }
  const bool present = seen.count(recorded_at) > 0;
  days[day] = DayRows{unclear, std::move(seen)};
  return present;
}

ActivityOutbox::RoundEnd ActivityOutbox::send_waiting() {
  if (!store_) return RoundEnd::Cleared;
  const std::optional<std::string> phone = cloud_.user_phone();
  if (!phone) return RoundEnd::NobodySignedIn;
  drop_expired();
  std::map<std::string, DayRows> days;
  long long after = 0;
  bool set_aside = false;
  try {
    while (true) {
      OutboxRow row;
      {
        std::lock_guard g(mu_);
        if (stopping_) return RoundEnd::Stopped;
        std::vector<OutboxRow> rows = store_->oldest(*phone, after, 20);
        if (rows.empty()) break;
        bool found = false;
        for (auto& r : rows) {
          after = r.id;
          if (in_flight_.insert(r.id).second) {
            row = std::move(r);
            found = true;
            break;
          }
        }
        if (!found) continue;
      }
      Claim claim(mu_, in_flight_, row.id);

      if (row.unsure) {
        // An earlier send may have arrived without an answer: look before sending again.
        const std::optional<bool> present = in_cloud(row.recorded_at, days);
        if (!present) {
          note_failure(DeliveryResult{});
          return RoundEnd::Paused;
        }
        if (*present) {
          store_->remove(row.id);
          continue;
        }
      }

      const std::optional<Json> record = parse_json(row.record);
      if (!record || !record->is_object()) {
        // Not something this program wrote; it can never be sent.
        store_->remove(row.id);
        if (status_) status_("本地待上传日志中有一条无法读取，已移除");
        continue;
      }
      DeliveryResult result;
      try {
        result = cloud_.save_activity_record(*phone, *record);
      } catch (...) {
        result.delivery = Delivery::Unknown;
      }
      if (result.accepted()) {
        store_->remove(row.id);
        continue;
      }
      store_->note_attempt(row.id, result.delivery == Delivery::Unknown,
                           cloud_message(result.reply));
      if (refused_for_good(result)) {
        set_aside = true;
        continue;
      }
      note_failure(result);
      return RoundEnd::Paused;
    }
  } catch (...) {
    // The file failed under us (disk full, removed): try again after a pause.
    note_failure(DeliveryResult{});
    return RoundEnd::Paused;
  }
  if (set_aside) {
    note_failure(DeliveryResult{});
    return RoundEnd::Paused;
  }
  return RoundEnd::Cleared;
}

void ActivityOutbox::sender_loop() {
  while (true) {
    unsigned long long generation = 0;
    {
      std::unique_lock lock(mu_);
      while (true) {
        if (stopping_) return;
        changed_ = false;
        if (waiting_hint_ && pacing_.due(clock_.steady_now())) break;
        if (waiting_hint_) {
          clock_.wait_until(lock, cv_, pacing_.next_attempt(),
                            [this] { return stopping_ || changed_; });
        } else {
          // Nothing waits: no timer at all until a record is kept or someone signs in.
          cv_.wait(lock, [this] { return stopping_ || changed_; });
        }
      }
      generation = hint_generation_;
    }
    const RoundEnd end = send_waiting();
    std::lock_guard g(mu_);
    switch (end) {
      case RoundEnd::Stopped:
        return;
      case RoundEnd::Cleared:
        pacing_.cleared();
        [[fallthrough]];
      case RoundEnd::NobodySignedIn:
        // Records kept during the round wake the sender again.
        if (generation == hint_generation_) waiting_hint_ = false;
        break;
      case RoundEnd::Paused:
        break;
    }
  }
}

}  // namespace kestrel
