/*
 * Reads and summarises the activity record files ("activity_*.json") and runs one background
 * rewrite that removes the stored model request bodies from them. Folder discovery
 * (candidate_log_dirs) feeds iter_activity_log_paths, whose paths go either to
 * log_entry_from_path, which builds a LogEntry, or to the cleanup walk. read_json_file_strict is
 * the single reader both paths share. RequestBodyCleanup keeps its started/finished flags in
 * shared State, so the detached worker can still signal waiters after the owning object is gone.
 */
#include "kestrel/models/logs/activity_log.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kestrel/models/logs/recorded_at.h"
#include "kestrel/native/files.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace fs = std::filesystem;

bool json_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    // Any other JSON kind, such as binary, counts as true.
    default:
      return true;
  }
}

namespace {

// The trimmed text of a member when it is a text, else empty.
std::string trimmed_text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return {};
  return py_strip(it->get_ref<const std::string&>());
}

std::string text_or_empty(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::pair<std::string, std::string> behavior_from_log_data(const Json& data) {
  // A non-object record gets the placeholder text and no error.
  if (!data.is_object()) return {"（无行为描述）", ""};
  std::string analysis = trimmed_text(data, "analysis");
  // A non-blank analysis wins outright, and any api_error is then not reported.
  if (!analysis.empty()) return {analysis, ""};
  std::string error = trimmed_text(data, "api_error");
  auto skipped = data.find("llm_skipped");
  // Skipped records list the reason, then the note, one per line, and fall back to the error text
  // when both are blank. For example, reason "quota" and a blank note give "[跳过] quota".
  if (skipped != data.end() && json_truthy(*skipped)) {
    std::vector<std::string> parts;
    std::string reason = trimmed_text(data, "llm_skip_reason");
    if (!reason.empty()) parts.push_back("[跳过] " + reason);
    std::string note = trimmed_text(data, "llm_skip_note");
    if (!note.empty()) parts.push_back(note);
    if (parts.empty() && !error.empty()) parts.push_back(error);
    if (parts.empty()) return {"（本条未进行模型分析）", error};
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += '\n';
      joined += parts[i];
    }
    return {joined, error};
  }
  // Not skipped and no analysis: the error becomes the behaviour text with a marker, and also the
  // error field.
  if (!error.empty()) return {"[错误] " + error, error};
  return {"（无行为描述）", ""};
}

std::vector<fs::path> candidate_log_dirs(const AppPaths& paths) {
  return candidate_log_dirs(paths.log_dir, home_folder());
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (auto home = account_home_folder()) return *home;
  return fs::path("/");
}

namespace {

// Lexical form without a trailing separator, for comparing folder names.
fs::path folder_key(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "/a/b/" normalises to a path with an empty filename, so it becomes "/a/b"; the root "/" is
  // kept as it is.
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

fs::path expand_home(const fs::path& p, const fs::path& home) {
  const std::string s = p.string();
  if (s == "~") return home;
  if (starts_with(s, "~/")) return home / s.substr(2);
  return p;
}

}  // namespace

std::vector<fs::path> candidate_log_dirs(const fs::path& log_dir, const fs::path& home) {
  std::vector<fs::path> raw{log_dir};
  const fs::path mac_dir = home / "Library" / "Application Support" / "VantorActivity" / "log";
  // This check compares log_dir before "~" expansion. The loop below compares again after
  // expansion, so a "~/…" spelling of the same folder still appears only once.
  if (folder_key(mac_dir) != folder_key(log_dir)) raw.push_back(mac_dir);
  std::vector<fs::path> out;
  for (const auto& p : raw) {
    fs::path expanded = expand_home(p, home);
    const bool seen = std::any_of(out.begin(), out.end(), [&](const fs::path& q) {
      return folder_key(q) == folder_key(expanded);
    });
    if (!seen) out.push_back(std::move(expanded));
  }
  return out;
}

namespace {

bool is_activity_file_name(const std::string& name) {
  // 14 is "activity_" (9) plus ".json" (5), so "activity_.json" with nothing between them still
  // matches, although is_valid_log_id would reject its stem.
  return name.size() >= 14 && starts_with(name, "activity_") &&
         name.compare(name.size() - 5, 5, ".json") == 0;
}

}  // namespace

std::vector<fs::path> iter_activity_log_paths(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  fs::directory_iterator it(folder, ec), end;
  // Any error while listing ends the walk quietly and keeps the files found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fec;
    if (is_activity_file_name(name) && it->is_regular_file(fec)) out.push_back(it->path());
  }
  // Names are sorted by filename only. Equal names from different folders cannot meet here,
  // because each folder is sorted on its own.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return out;
}

std::vector<fs::path> iter_activity_log_paths(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders) {
    auto paths = iter_activity_log_paths(folder);
    out.insert(out.end(), paths.begin(), paths.end());
  }
  return out;
}

namespace {

// The file's JSON value; absent when it cannot be read or is not UTF-8 JSON. A
// byte-order mark is not JSON.
std::optional<Json> read_json_file_strict(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text || starts_with(*text, "\xEF\xBB\xBF")) return std::nullopt;
  return parse_json(*text);
}

}  // namespace

std::optional<LogEntry> log_entry_from_path(const fs::path& path) {
  auto data = read_json_file_strict(path);
  if (!data || !data->is_object()) return std::nullopt;
  auto recorded = data->find("recorded_at");
  if (recorded == data->end()) return std::nullopt;
  auto dt = parse_recorded_at(*recorded);
  if (!dt) return std::nullopt;
  LogEntry entry;
  entry.id = path.stem().string();
  entry.path = path;
  entry.dt = *dt;
  // day is cut from the first 10 characters of display_time. That only works because
  // parse_recorded_at rejects instants whose local year falls outside 1..9999, which keeps the
  // year at four digits.
  const std::tm tm = local_tm_of(*dt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  entry.display_time = buf;
  entry.day = entry.display_time.substr(0, 10);
  std::tie(entry.analysis, entry.api_error) = behavior_from_log_data(*data);
  entry.model = text_or_empty(*data, "model");
  entry.trigger = text_or_empty(*data, "capture_trigger");
  auto manual = data->find("manual_capture");
  entry.manual_capture = manual != data->end() && json_truthy(*manual);
  return entry;
}

bool is_valid_log_id(std::string_view id) {
  // The length check rejects a bare "activity_". The loop then keeps out "/" and other separators,
  // so folder / (id + ".json") stays inside the folder.
  if (!starts_with(id, "activity_") || id.size() <= 9) return false;
  for (char c : id.substr(9)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<LogEntry> load_log_entry_by_id(const std::string& id,
                                             const std::vector<fs::path>& folders) {
  if (!is_valid_log_id(id)) return std::nullopt;
  for (const auto& folder : folders) {
    const fs::path candidate = folder / (id + ".json");
    std::error_code ec;
    // The first folder holding the file decides even when that file fails to parse; later folders
    // are not tried.
    if (fs::is_regular_file(candidate, ec)) return log_entry_from_path(candidate);
  }
  return std::nullopt;
}

std::string cleanup_status_text(long long cleaned, long long reclaimed_bytes) {
  char mb[64];
  // Example: 1572864 bytes is 1.5 MB, printed as "1.5".
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(reclaimed_bytes) / 1024.0 / 1024.0);
  return "已清理 " + std::to_string(cleaned) + " 条旧日志中的 LLM 请求体，释放约 " + mb + " MB";
}

namespace {

// Readers on other threads see either the old or the new file, never a part.
bool replace_file_atomically(const fs::path& path, const std::string& text) {
  try {
    replace_file_contents(path, text, false);
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

}  // namespace

CleanupResult run_llm_request_body_cleanup(const std::vector<fs::path>& folders,
                                           const StatusFn& status) {
  CleanupResult result;
  for (const auto& path : iter_activity_log_paths(folders)) {
    try {
      std::error_code ec;
      // The size is taken before reading so the saving can be measured. A file whose size cannot
      // be read is skipped.
      const auto old_size = fs::file_size(path, ec);
      if (ec) continue;
      auto data = read_json_file_strict(path);
      // Files that already lack the member are left untouched and are not counted.
      if (!data || !data->is_object() || !data->contains("llm_request_body")) continue;
      data->erase("llm_request_body");
      const std::string text = dump_pretty(*data);
      if (!replace_file_atomically(path, text)) continue;
      result.cleaned += 1;
      const long long saved =
          static_cast<long long>(old_size) - static_cast<long long>(text.size());
      // The pretty dump can be longer than the old file; a negative saving is counted as zero
      // rather than subtracted.
      result.reclaimed_bytes += std::max(0LL, saved);
    } catch (...) {
      // One bad file never stops the walk.
    }
  }
  // status is called once, only when something was cleaned, and any exception it throws is
  // swallowed.
  if (result.cleaned > 0 && status) {
    try {
      status(cleanup_status_text(result.cleaned, result.reclaimed_bytes));
    } catch (...) {
    }
  }
  return result;
}

// started is set once by start; finished is set by the worker thread, and cv wakes wait_finished.
struct RequestBodyCleanup::State {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool finished = false;
};

RequestBodyCleanup::RequestBodyCleanup() : state_(std::make_shared<State>()) {}

bool RequestBodyCleanup::start(std::vector<fs::path> folders, StatusFn status) {
  {
    std::lock_guard lock(state_->mu);
    // The flag is set under the lock before the thread is spawned, so of two concurrent calls only
    // one starts a walk.
    if (state_->started) return false;
    state_->started = true;
  }
  // Detached: the walk must not keep the process alive; the shared state outlives this
  // object if the thread is still running.
  std::thread([state = state_, folders = std::move(folders), status = std::move(status)] {
    // Linux limits thread names to 15 bytes, so the name is cut to fit.
    pthread_setname_np(pthread_self(), "llm-request-bod");
    run_llm_request_body_cleanup(folders, status);
    std::lock_guard lock(state->mu);
    state->finished = true;
    state->cv.notify_all();
  }).detach();
  return true;
}

void RequestBodyCleanup::wait_finished() const {
  std::unique_lock lock(state_->mu);
  // With nothing started this returns at once rather than waiting for a walk that will never run.
  state_->cv.wait(lock, [&] { return !state_->started || state_->finished; });
}

void start_llm_request_body_cleanup(std::vector<fs::path> folders, StatusFn status) {
  // Only the first call in the process starts a walk; the folders and status of later calls are
  // ignored.
  static RequestBodyCleanup* once = new RequestBodyCleanup();  // never destroyed
  once->start(std::move(folders), std::move(status));
}

std::pair<long long, int> add_month(long long year, int month, long long delta) {
  // Months are counted from year 0. For example, (2024, 1, -1) gives index 24287, which is (2023,
  // 12).
  const long long index = year * 12 + (month - 1) + delta;
  long long y = index / 12;
  long long m = index % 12;
  // Division truncates toward zero, so a negative index is corrected here. For example, (0, 1, -1)
  // gives index -1, so y = 0 and m = -1, which becomes (-1, 12).
  if (m < 0) {
    m += 12;
    y -= 1;
  }
  return {y, static_cast<int>(m) + 1};
}

}  // namespace kestrel
