#pragma once
// Downloading, verifying and starting the installer of a newer version, and the one
// version the user chose to skip.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/native/os.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/json.h"

namespace kestrel {

// update_state.json in the data folder.
Json load_skip_state(const std::filesystem::path& data_dir);
// Throws std::filesystem::filesystem_error when the file cannot be written.
void save_skip_version(const std::filesystem::path& data_dir, const std::string& version);
bool is_version_skipped(const std::filesystem::path& data_dir, const std::string& version);

// Lower-case hexadecimal SHA-256 of a whole file; nullopt when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

struct UpdateProgress {
  bool downloading = false;
  int progress = 0;  // 0..100, -1 after a failed download
  long long downloaded_bytes = 0;
  long long total_bytes = 0;  // 0 while unknown
  std::optional<std::filesystem::path> downloaded_file;
};

class UpdateManager {
 public:
  static constexpr size_t kChunkSize = 65536;

  // `download_timeout` bounds connecting and every wait for data.
  UpdateManager(HttpClient& http, ProcessRunner& runner, std::filesystem::path data_dir, Os os,
                std::chrono::milliseconds download_timeout = std::chrono::seconds(300));
  // Stops a running download (within about a second) and waits for its thread.
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  void set_update_info(Json info);
  std::optional<Json> get_update_info() const;

  // {success, message}; the download itself runs on its own thread.
  Json start_download(const Json& info);
  // {downloading, progress, downloaded_bytes, total_bytes, downloaded_file}
  Json get_progress() const;
  // One consistent copy of the download state.
  UpdateProgress progress_snapshot() const;
  // {success, message}: checks the SHA-256 against file_hash, then starts the
  // installer without waiting for it.
  Json verify_and_install();

  // Blocks until no download thread runs (tests, orderly shutdown).
  void wait_for_download();
  std::filesystem::path download_dir() const { return data_dir_ / "updates"; }
  // Where a download of `version` is stored; nullopt for a version that is not a
  // plain file-name part (it comes from the network and must not pick the folder).
  std::optional<std::filesystem::path> installer_path(const std::string& version,
                                                      const std::string& url) const;

 private:
  void run_download(Json info);
  void fail_download();
  void remove_old_installers() const;

  HttpClient& http_;
  ProcessRunner& runner_;
  const std::filesystem::path data_dir_;
  const Os os_;
  const std::chrono::milliseconds download_timeout_;

  mutable std::mutex mu_;  // guards every field below
  UpdateProgress state_;
  std::optional<Json> update_info_;
  std::thread worker_;
  std::atomic<bool> closing_{false};
};

}  // namespace kestrel
