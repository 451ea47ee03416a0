#pragma once
// The legacy local activity files "activity_*.json": listing, reading one entry, and
// the one rewrite this program still makes (dropping stored model request bodies).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/backend/runtime/paths.h"
#include "kestrel/models/logs/recorded_at.h"
#include "kestrel/util/json.h"

namespace kestrel {

struct LogEntry {
  std::string id;  // file stem
  std::filesystem::path path;
  LogTime dt;                // recorded_at as an instant
  std::string display_time;  // local "%Y-%m-%d %H:%M:%S"
  std::string day;           // local "YYYY-MM-DD"
  std::string analysis;
  std::string api_error;
  std::string model;
  std::string trigger;
  bool manual_capture = false;
};

// A JSON value read as a flag: false, null, 0, "", [] and {} are false.
bool json_truthy(const Json& value);

// (behaviour text, error text) of one activity record.
std::pair<std::string, std::string> behavior_from_log_data(const Json& data);

// LOG_DIR first, then ~/Library/Application Support/VantorActivity/log when that is
// another folder; "~" expanded, duplicates dropped.
std::vector<std::filesystem::path> candidate_log_dirs(const std::filesystem::path& log_dir,
                                                      const std::filesystem::path& home);
// The same for the program's LOG_DIR and the user's home folder.
std::vector<std::filesystem::path> candidate_log_dirs(const AppPaths& paths);
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_folder();

// "activity_*.json" files of one folder sorted by name (nothing when it is not a
// folder), or of every folder in the list, folder after folder.
std::vector<std::filesystem::path> iter_activity_log_paths(const std::filesystem::path& folder);
std::vector<std::filesystem::path> iter_activity_log_paths(
    const std::vector<std::filesystem::path>& folders);

// Absent for a file that cannot be read, is not UTF-8 JSON, is not an object or has no
// usable recorded_at.
std::optional<LogEntry> log_entry_from_path(const std::filesystem::path& path);

// Only ids "activity_" + [A-Za-z0-9_.-]+ are looked up, so an id can never reach a
// file outside the folders. The first folder holding "{id}.json" as a regular file
// decides.
std::optional<LogEntry> load_log_entry_by_id(const std::string& id,
                                             const std::vector<std::filesystem::path>& folders);
bool is_valid_log_id(std::string_view id);

using StatusFn = std::function<void(const std::string&)>;

struct CleanupResult {
  long long cleaned = 0;
  long long reclaimed_bytes = 0;
};

// Walks every activity file of the folders and drops its "llm_request_body" member,
// replacing each changed file atomically (sibling ".tmp", then rename). A file that
// fails is left as it was. When anything was cleaned, tells `status` once.
CleanupResult run_llm_request_body_cleanup(const std::vector<std::filesystem::path>& folders,
                                           const StatusFn& status);
// "已清理 {n} 条旧日志中的 LLM 请求体，释放约 {MB} MB"
std::string cleanup_status_text(long long cleaned, long long reclaimed_bytes);

// Runs the cleanup once on a detached background thread; later starts do nothing.
class RequestBodyCleanup {
 public:
  RequestBodyCleanup();
  // True when this call started the walk.
  bool start(std::vector<std::filesystem::path> folders, StatusFn status);
  // Blocks until a started walk has finished (returns at once when none was started).
  void wait_finished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The one cleanup of this process.
void start_llm_request_body_cleanup(std::vector<std::filesystem::path> folders,
                                    StatusFn status = {});

// Month arithmetic of the log calendar: (year, month 1..12) moved by delta months.
std::pair<long long, int> add_month(long long year, int month, long long delta);

}  // namespace kestrel
