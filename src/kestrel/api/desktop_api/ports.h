#pragma once
// What the desktop API needs from the parts around it, each as a small interface. The
// program fills them with thin adapters over the recorder, the update manager, the
// start-at-login functions and the monitor enumeration; tests fill them with the real
// parts or with fakes where a real one would touch the operating system.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/native/screen_cast.h"
#include "kestrel/util/json.h"

namespace kestrel {

// The recorder (WebRecorderApp) as the page sees it.
class RecorderControl {
 public:
  struct SettingsInEffect {
    long long interval_sec = 0;
    long long mouse_idle_cycles = 0;
    std::string analysis_prompt;
    std::string ark_model;
    std::string ark_api_key;
  };

  virtual ~RecorderControl() = default;

  virtual void start_background() = 0;
  // Stop signal, final idle upload, queued work dropped; may be called more than once.
  virtual void shutdown() = 0;

  virtual long long success_count() const = 0;
  virtual long long pending_llm_count() const = 0;
  // Activity records of the signed-in phone waiting in the outbox for the cloud.
  virtual long long pending_upload_count() const = 0;
  // At most 30 lines, oldest first.
  virtual std::vector<std::string> status_messages() const = 0;
  // How the latest work-summary generation ended: {"finished", "stored", "message"}.
  virtual Json work_summary_outcome() const = 0;
  // nullopt: every monitor.
  virtual std::optional<std::vector<long long>> selected_monitor_indices() const = 0;
  // One consistent copy of the settings in effect.
  virtual SettingsInEffect settings_in_effect() const = 0;

  // Applies the cloud settings document (fetched anew when `refresh`).
  virtual void sync_global_settings(bool refresh) = 0;
  // Starts the background settings fetch (after sign-in).
  virtual void start_config_fetch() = 0;
  virtual void clear_rebind_alert() = 0;
  // {"loaded", "fail_count", "show_alert"}
  virtual Json config_status() const = 0;
  // The read-only answer to a settings save ({"ok": false, "message": ...}).
  virtual Json apply_settings(const Json& form) = 0;

  virtual void capture_now() = 0;
  virtual void open_log_dir() = 0;

  // ---- the user's pause and whether recording goes on ----
  // {"pause": {"paused", "length", "until", "until_text"},
  //  "recording": {"state", "problem", "text", "short_text"}}
  virtual Json privacy_state() = 0;
  // Starts a pause ("15m", "1h", "tomorrow", "until_resumed") or ends one ("off");
  // throws std::invalid_argument for another name. Answers privacy_state().
  virtual Json set_pause(const std::string& duration) = 0;
  virtual bool recording_paused() = 0;
  // Sign-in and sign-out reach the recording state at once, not only with the next tick.
  virtual void note_signed_in(bool signed_in) = 0;
  // `listener` gets the "recording" object each time it changes, on any thread; an
  // empty one stops the calls (and waits for a call under way).
  virtual void watch_recording_state(std::function<void(const Json&)> listener) = 0;
  virtual void queue_status(const std::string& text) = 0;

  // Creates, stores and queues a report task; returns its id. Throws on failure.
  virtual std::string submit_report_task(const std::string& start_date, const std::string& end_date,
                                         const std::string& report_type) = 0;
  // Queues the daily work summary on the analysis pool. Throws when the pool refuses.
  virtual void submit_work_summary() = 0;
  // Queues the marking of this computer's reports that an earlier run left unfinished
  // (see ReportGenerator::fail_interrupted_reports); returns at once.
  virtual void recover_interrupted_reports() = 0;
};

// One monitor as the settings page lists it.
struct MonitorSummary {
  long long index = 0;
  long long width = 0;
  long long height = 0;
  bool is_primary = false;
  std::string device;
};

class MonitorLister {
 public:
  virtual ~MonitorLister() = default;
  // The monitors in enumeration order. May throw: the settings then list none and give
  // the error text in `monitors_error`.
  virtual std::vector<MonitorSummary> list_monitors() = 0;
  // Screen-recording consent where the desktop asks for it (Wayland's ScreenCast
  // portal); nullopt where the screens are readable without it. Never throws.
  virtual std::optional<ScreenCastState> screen_cast_state() { return std::nullopt; }
  // Starts asking for that consent in the background; false where none is needed.
  virtual bool request_screen_cast() { return false; }
};

// Start at login.
class StartupControl {
 public:
  virtual ~StartupControl() = default;
  virtual bool is_supported() = 0;
  virtual bool is_enabled() = 0;
  // Throws (with the system's text) when the registration cannot be changed.
  virtual void set_enabled(bool enabled) = 0;
};

// The update manager and the skipped-version store.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual bool is_version_skipped(const std::string& version) = 0;
  // Throws when the state file cannot be written.
  virtual void save_skip_version(const std::string& version) = 0;
  virtual void set_update_info(const Json& info) = 0;
  virtual std::optional<Json> get_update_info() = 0;
  virtual Json start_download(const Json& info) = 0;
  // {"downloading", "progress", "downloaded_bytes", "total_bytes", "downloaded_file"}
  virtual Json get_progress() = 0;
  virtual Json verify_and_install() = 0;
};

// The stored reports (the cloud through the report module).
class ReportStore {
 public:
  virtual ~ReportStore() = default;
  // Every field of the report record; nullopt when it does not exist or cannot be read.
  virtual std::optional<Json> get_report_by_id(const std::string& report_id) = 0;
  // True when the report was deleted.
  virtual bool delete_report(const std::string& report_id) = 0;
};

}  // namespace kestrel
