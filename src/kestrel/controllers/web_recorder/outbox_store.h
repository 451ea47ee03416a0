#pragma once
// The outbox's SQLite file in the data folder: one row per activity record that the cloud
// has not taken yet, kept across quits, crashes and restarts. Owner-only (0600), WAL
// journal, every change its own transaction. Safe to use from many threads.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/util/error_text.h"

struct sqlite3;

namespace kestrel {

class OutboxStoreError : public KestrelError {
 public:
  explicit OutboxStoreError(const std::string& message, bool damaged = false)
      : KestrelError(message), damaged_(damaged) {}
  const char* kind() const noexcept override { return "OutboxStoreError"; }
  // The file is there but holds no readable outbox (as opposed to a file that cannot
  // be reached at all).
  bool damaged() const noexcept { return damaged_; }

 private:
  bool damaged_;
};

struct OutboxRow {
  long long id = 0;  // grows with every record kept: the order of the records
  std::string phone;
  std::string recorded_at;
  std::string record;       // the activity record as compact JSON, as it will be sent
  long long stored_at = 0;  // Unix seconds
  // A send of this record may have reached the cloud without an answer.
  bool unsure = false;
  long long attempts = 0;
};

class OutboxStore {
 public:
  // Opens the file, creating it (mode 0600) when missing. Throws OutboxStoreError when
  // the file cannot be opened or does not hold an outbox.
  explicit OutboxStore(const std::filesystem::path& file);
  ~OutboxStore();
  OutboxStore(const OutboxStore&) = delete;
  OutboxStore& operator=(const OutboxStore&) = delete;

  // Keeps a record, marked unsure (a send may follow at once); answers its id.
  long long add(const std::string& phone, const std::string& recorded_at, const std::string& record,
                long long stored_at);
  // Up to `limit` rows of `phone` with an id above `after_id`, oldest first.
  std::vector<OutboxRow> oldest(const std::string& phone, long long after_id, int limit);
  void remove(long long id);
  // One more send of the row ended; `unsure` when it may have reached the cloud.
  void note_attempt(long long id, bool unsure, const std::string& error);
  // Rows of `phone`, or of every phone.
  long long count(const std::optional<std::string>& phone = std::nullopt);
  // Drops the rows stored before `oldest_kept` (Unix seconds), then the oldest rows beyond
  // `max_rows`; answers how many went.
  long long prune(long long oldest_kept, long long max_rows);

 private:
  void exec(const char* sql);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace kestrel
