#pragma once
// What the recorder needs of its neighbours, as small interfaces handed in at
// construction: the program wires the cloud client, the settings cache, the screen and
// the model client; tests wire fakes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/frontend/system_tray/return_key_listener.h"
#include "kestrel/native/os.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

// One activity record as the recorder hands it to the uploader.
struct ActivityUpload {
  std::string recorded_at;
  int http_status = 0;
  std::optional<std::string> analysis;
  std::optional<Json> raw_response;
  std::optional<std::string> error;
  Json capture_context = Json::object();
  std::optional<std::string> prompt;
  std::optional<std::string> model;
};

// The cloud calls of the recorder. Calls never throw; they answer with cloud results.
class RecorderCloud {
 public:
  virtual ~RecorderCloud() = default;
  virtual bool is_logged_in() const = 0;
  virtual std::optional<std::string> last_settings_error() const = 0;
  virtual Json get_user_logs(const std::string& start_date, const std::string& end_date, int limit,
                             int page) = 0;
  virtual Json save_idle_stats(const std::string& work_date, long long total_idle_seconds,
                               long long idle_session_count, const Json& sessions) = 0;
  virtual Json get_work_summary(const std::string& work_date) = 0;
  virtual Json save_work_summary(const Json& data) = 0;
  virtual Json report_device_status(const std::string& current_version,
                                    const Json& local_config) = 0;
  // Uploads one activity record; true when the cloud accepted it.
  virtual bool write_activity_json(const ActivityUpload& record) = 0;
};

// The effective-settings readers and the settings cache.
class RecorderSettings {
 public:
  virtual ~RecorderSettings() = default;
  virtual Json load_global_settings(bool refresh) = 0;
  // A fetch that answers only with what the cloud sent now: nullopt when it failed,
  // never the cached document.
  virtual std::optional<Json> fetch_global_settings() {
    Json doc = load_global_settings(true);
    if (!doc.is_object() || doc.empty()) return std::nullopt;
    return doc;
  }
  // The last document fetched for the signed-in user, kept on disk across runs; nullopt
  // when this computer never had one for this user.
  virtual std::optional<Json> saved_settings() { return std::nullopt; }
  // The same, also taken into the settings cache (unless a fetched document is there),
  // so that every reader of the cache works with it until the cloud answers again.
  virtual std::optional<Json> use_saved_settings() { return std::nullopt; }
  virtual long long load_interval_sec() = 0;
  virtual long long load_mouse_idle_cycles() = 0;
  virtual std::optional<std::vector<long long>> load_selected_monitor_indices() = 0;
  virtual std::string load_prompt() = 0;
  virtual std::string load_ark_model() = 0;
  virtual std::string load_ark_api_key() = 0;
};

// Monitors and cursor.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // (0, 0) when the position cannot be read; never throws.
  virtual std::pair<int, int> get_cursor_pos() = 0;
  // One image per selected monitor (absent selection = all). Throws SelectionError for
  // a bad selection and any other error when capturing fails.
  virtual std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected_indices) = 0;
  // Time since the session's last keyboard or pointer input; nullopt when the system
  // cannot tell (the cursor alone decides idleness then). Never throws.
  virtual std::optional<std::chrono::milliseconds> time_since_input() { return std::nullopt; }
};

// The vision model client.
class VisionClient {
 public:
  virtual ~VisionClient() = default;
  virtual ModelCallResult call_ark_analyze(const std::vector<std::string>& data_urls,
                                           const std::string& prompt, const std::string& model,
                                           const std::vector<std::string>& labels,
                                           const std::string& api_key) = 0;
  virtual ModelCallResult call_ark_analyze_text(const std::string& prompt, const std::string& model,
                                                const std::string& api_key) = 0;
};

using StatusSink = std::function<void(const std::string&)>;

struct RecorderDeps {
  Clock& clock;
  RecorderCloud& cloud;
  RecorderSettings& settings;
  ScreenSource& screen;
  VisionClient& vision;
  ProcessRunner& process_runner;
  AppPaths paths;  // data folder (idle buffer) and log folder
  Os os = host_os();
  // Facilities of the Return-key listener; its os decides which one it uses.
  KeyListenerPlatform key_platform{};
  // Starts the one-off cleanup of legacy activity files (may be empty).
  std::function<void(StatusSink)> start_legacy_cleanup;
  std::string version = KESTREL_VERSION;
};

}  // namespace kestrel
