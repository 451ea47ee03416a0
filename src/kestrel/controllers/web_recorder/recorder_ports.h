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
#include "kestrel/backend/runtime/delivery.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/frontend/system_tray/return_key_listener.h"
#include "kestrel/native/os.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

// The cloud calls of the activity outbox. Calls never throw.
class OutboxCloud {
 public:
  virtual ~OutboxCloud() = default;
  // The signed-in phone; nullopt when nobody is signed in.
  virtual std::optional<std::string> user_phone() const = 0;
  // Uploads one activity record (as build_activity_record makes it) as `phone`; it is
  // sent only while that phone is the one signed in.
  virtual DeliveryResult save_activity_record(const std::string& phone, const Json& record) = 0;
  // One page of this device's rows of `day` (YYYY-MM-DD): the get_logs result.
  virtual Json get_device_logs(const std::string& day, int limit, int page) = 0;
};

// The cloud calls of the recorder.
class RecorderCloud : public OutboxCloud {
 public:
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
  // The cursor, or nullopt where the session never lets a program read it (Wayland):
  // idleness then rests on input alone and records carry no position. Never throws.
  virtual std::optional<std::pair<int, int>> cursor_position() { return get_cursor_pos(); }
  // One image per selected monitor (absent selection = all). Throws SelectionError for
  // a bad selection and any other error when capturing fails.
  virtual std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected_indices) = 0;
  // Time since the session's last keyboard or pointer input; nullopt when the system
  // cannot tell (the cursor alone decides idleness then). Never throws.
  virtual std::optional<std::chrono::milliseconds> time_since_input() { return std::nullopt; }
  // A line for the user about how the screens are read (empty: nothing to say).
  virtual std::string capture_notice() { return ""; }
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
  AppPaths paths;  // data folder (idle buffer, outbox) and log folder
  Os os = host_os();
  // Facilities of the Return-key listener; its os decides which one it uses.
  KeyListenerPlatform key_platform{};
  // Starts the one-off cleanup of legacy activity files (may be empty).
  std::function<void(StatusSink)> start_legacy_cleanup;
  std::string version = KESTREL_VERSION;
};

}  // namespace kestrel
