#pragma once
// Effective settings: the cloud settings document (cached), config.json, the
// environment, integrations.json and built-in defaults, in that order per setting.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/util/json.h"

namespace kestrel {

class Settings {
 public:
  Settings(CloudAPI& cloud, const AppPaths& paths);

  // Without refresh: a copy of the cached cloud document ({} when none). With refresh:
  // fetches it (signed in only), caches it on success and answers from the cache
  // otherwise. Never fails.
  Json load_global_settings(bool refresh = false);
  // Fetches the document (signed in only): the document the cloud sent, cached and kept
  // on disk, or nullopt when the fetch failed. Never fails.
  std::optional<Json> fetch_global_settings();

  // The settings cache on disk: the last document fetched, with the phone number it
  // belongs to, in settings_cache.json (mode 0600: it holds the model API key).
  // The document kept for the signed-in user; nullopt when there is none.
  std::optional<Json> saved_settings() const;
  // The same, taken into the in-memory cache when that holds nothing fetched in this run.
  std::optional<Json> use_saved_settings();

  // Each reads the cached document (never the network) and config.json anew.
  long long load_interval_sec();
  long long load_mouse_idle_cycles();
  std::optional<std::vector<long long>> load_selected_monitor_indices();
  std::string load_prompt();
  std::string load_ark_model();
  std::string load_ark_api_key();
  std::string load_report_system_prompt();

 private:
  Json cached() const;
  void store(Json document);
  // Writes the document to disk when it differs from what the file holds.
  void persist(const std::string& phone, const Json& document);

  CloudAPI& cloud_;
  AppPaths paths_;
  mutable std::mutex mu_;
  // Replaced whole; readers copy the document out under the lock.
  std::shared_ptr<const Json> cache_;
  // What settings_cache.json holds as far as this run knows (guarded by file_mu_).
  std::mutex file_mu_;
  std::optional<Json> written_;
};

// Creates the log folder with any missing parents; an existing folder is no error.
// Throws std::filesystem::filesystem_error when it cannot be created.
void ensure_log_dir(const AppPaths& paths);

struct TokenTally {
  long long total_tokens = 0;
  long long input_tokens = 0;
  long long output_tokens = 0;
  long long files = 0;  // files that contributed
  bool operator==(const TokenTally&) const = default;
};

// Sums model token usage over the legacy log/activity_*.json files; skips every file it
// cannot use and never fails.
TokenTally aggregate_tokens_from_activity_logs(const AppPaths& paths);

}  // namespace kestrel
