#pragma once
// The program's background engine: settings in effect, counters and status list, the
// capture and analysis pools, and the background threads that turn the timer, the Return
// key and the UI's capture button into capture ticks (at most one queued or running).
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/controllers/web_recorder/activity_outbox.h"
#include "kestrel/controllers/web_recorder/capture_wait.h"
#include "kestrel/controllers/web_recorder/idle_tracker.h"
#include "kestrel/controllers/web_recorder/input_activity.h"
#include "kestrel/controllers/web_recorder/recorder_ports.h"
#include "kestrel/controllers/web_recorder/recording_pause.h"
#include "kestrel/controllers/web_recorder/recording_state.h"
#include "kestrel/controllers/web_recorder/settings_apply.h"
#include "kestrel/controllers/web_recorder/status_list.h"
#include "kestrel/controllers/web_recorder/work_summary_outcome.h"
#include "kestrel/frontend/system_tray/return_key_listener.h"
#include "kestrel/util/executor.h"
#include "kestrel/util/stop_event.h"

namespace kestrel {

inline constexpr const char* kCaptureBusyLine = "已有截图任务正在处理，本次触发已跳过";
inline constexpr const char* kIdleDetectionOffLine =
    "空闲检测已关闭：当前桌面会话无法读取光标位置，也未提供用户输入空闲时间";
inline constexpr const char* kCapturePausedLine = "记录已暂停，本次未截图";
inline constexpr const char* kResumedLine = "已恢复记录";
inline constexpr const char* kPauseEndedLine = "暂停时间已到，已恢复记录";
inline constexpr const char* kReadOnlySettingsMessage =
    "客户端配置为只读，请在管理后台修改云端统一配置";
// Image analyses that may wait (queued or running) before ticks stop capturing: each
// holds its screenshots in memory, and a stalled model must not let them pile up.
inline constexpr long long kMaxPendingAnalyses = 8;

class WebRecorderApp {
 public:
  // Reads the initial settings and the idle buffer; starts no background thread.
  explicit WebRecorderApp(RecorderDeps deps);
  // Sets the stop signal, cancels queued work and waits for every thread it started.
  ~WebRecorderApp();
  WebRecorderApp(const WebRecorderApp&) = delete;
  WebRecorderApp& operator=(const WebRecorderApp&) = delete;

  // ---- lifecycle ----
  void start_background();
  // Stop signal, final idle upload on this thread (first call only), queued work
  // cancelled; running work goes on to its end. May be called more than once.
  void shutdown();

  // ---- state the UI reads ----
  void _queue_status(std::string_view text);
  std::vector<std::string> status_messages() const;
  long long pending_llm_count() const;
  // A capture tick has been submitted and has not ended.
  bool capture_task_pending() const;
  long long success_count() const { return success_count_.load(); }
  // Activity records waiting in the outbox for the signed-in phone.
  long long pending_upload_count() { return outbox_.waiting_count(); }
  std::optional<std::vector<long long>> selected_monitor_indices() const {
    return selected_monitor_indices_;
  }
  EffectiveSettings settings_in_effect() const;
  long long interval_sec() const { return settings_in_effect().interval_sec; }
  long long mouse_idle_cycles() const { return settings_in_effect().mouse_idle_cycles; }
  std::string analysis_prompt() const { return settings_in_effect().analysis_prompt; }
  std::string ark_model() const { return settings_in_effect().ark_model; }
  std::string ark_api_key() const { return settings_in_effect().ark_api_key; }
  IdleFigures idle_figures() const { return idle_.figures(); }
  StopEvent& stop_event() { return stop_event_; }
  // The user's pause, and whether recording goes on (for the tray, the title, the page).
  RecordingPause& recording_pause() { return pause_; }
  RecordingStateMachine& recording_state() { return recording_state_; }

  // ---- triggers ----
  void capture_now();
  void open_log_dir();
  void _trigger_return_key_capture();
  void _submit_capture_tick(bool force, const std::string& trigger);

  // ---- the analysis pool, shared with work summaries and report tasks ----
  // Queues work on the analysis pool; false (and `done` runs with Cancelled) after
  // shutdown.
  bool submit_analysis(Executor::Work work, Executor::Done done = {});
  bool submit_work_summary();

  // ---- settings synchronisation ----
  Json config_status() const;
  Json apply_settings(const Json& form);
  void _sync_global_settings(bool refresh = false);
  void _start_config_fetch();
  void _apply_settings_data(const Json& data);
  bool show_rebind_alert() const { return show_rebind_alert_.load(); }
  void set_show_rebind_alert(bool on) { show_rebind_alert_.store(on); }
  bool config_ready() const { return config_ready_.load(); }
  void _do_report_device_status();

  // ---- capture tick and analysis ----
  void _run_capture_tick(bool force = false, const std::string& trigger = "schedule");
  // `phone`: who was signed in when the screens were captured; the record is theirs.
  void _process_llm_task(const std::string& recorded_at,
                         const std::vector<CapturedMonitorImage>& screenshots,
                         const Json& mouse_extra, const std::string& prompt_text,
                         const std::string& model_id, const std::string& api_key,
                         const std::string& phone);

  // ---- idle detection and statistics ----
  // `pos` nullopt: the session hides the cursor, input since the last tick decides.
  bool _update_mouse_idle_and_is_idle(std::optional<std::pair<int, int>> pos);
  void _update_idle_state(bool is_idle, bool force);
  void _flush_idle_stats(bool final);

  // ---- daily work summary ----
  void _generate_work_summary();
  void _ensure_work_summary_once();
  // How the latest generation ended (WorkSummaryOutcome::to_json).
  Json work_summary_outcome() const { return summary_outcome_.to_json(); }

  // ---- bodies of the background threads ----
  void _scheduler_loop();
  void _idle_flush_loop();
  void _work_summary_loop();
  void _device_status_report_loop();

 private:
  void spawn(const char* name, std::function<void()> body);
  void set_config_ready();
  // Waits for the settings-ready signal up to `limit`; true when it is set.
  bool wait_config_ready(Clock::Duration limit);
  void config_fetch_loop();
  void upload_failed_capture(const std::string& phone, const std::string& recorded_at,
                             const Json& context, const std::string& error, const char* reason,
                             const EffectiveSettings& snapshot);

  RecorderDeps deps_;
  Clock& clock_;
  RecorderCloud& cloud_;
  RecorderSettings& settings_;
  ScreenSource& screen_;
  VisionClient& vision_;

  std::atomic<long long> success_count_{0};
  StopEvent stop_event_;
  StatusList status_;
  WorkSummaryOutcome summary_outcome_;

  // Settings in effect, replaced whole; apply_mu_ serialises whole applications.
  mutable std::mutex settings_mu_;
  EffectiveSettings settings_in_effect_;
  std::optional<std::vector<long long>> selected_monitor_indices_;
  std::mutex apply_mu_;
  std::string last_cloud_settings_status_;  // guarded by apply_mu_

  Executor llm_executor_;
  Executor capture_executor_;
  mutable std::mutex pending_llm_mu_;
  long long pending_llm_count_ = 0;
  std::atomic<bool> capture_tick_busy_{false};  // held by a running tick, taken without waiting
  mutable std::mutex capture_task_mu_;
  bool capture_task_pending_ = false;

  std::mutex settings_refresh_mu_;
  bool settings_refresh_running_ = false;
  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  std::atomic<bool> config_ready_{false};
  std::atomic<int> config_fail_count_{0};
  std::atomic<bool> show_rebind_alert_{false};

  IdleTracker idle_;
  InputActivity input_activity_;    // capture worker only
  bool idle_off_reported_ = false;  // capture worker only
  std::mutex idle_flush_mu_;
  bool idle_flush_running_ = false;
  std::atomic<bool> final_flush_done_{false};

  ActivityOutbox outbox_;
  CaptureGrantWait grant_wait_;  // capture worker

  // After the status list and the idle tracker: a pause that ran out while the program
  // was not running reports through them as it loads.
  RecordingStateMachine recording_state_;
  RecordingPause pause_;

  std::mutex threads_mu_;
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Thread> threads_;
  bool closing_ = false;

  // Status sink for threads the recorder does not own (the legacy-file cleanup runs
  // detached): lines stop reaching the list once the recorder is gone.
  struct StatusRelay {
    std::mutex mu;
    StatusList* list = nullptr;
  };
  std::shared_ptr<StatusRelay> relay_ = std::make_shared<StatusRelay>();

  GlobalReturnKeyListener return_key_listener_;
};

}  // namespace kestrel
