// The recorder's object, its threads, the scheduler, trigger coalescing, the status
// list, opening the log folder and shutdown.
#include <pthread.h>

#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace {

// Thread names are at most 15 bytes on Linux.
void name_this_thread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace

WebRecorderApp::WebRecorderApp(RecorderDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock),
      cloud_(deps_.cloud),
      settings_(deps_.settings),
      screen_(deps_.screen),
      vision_(deps_.vision),
      stop_event_(clock_),
      status_(clock_),
      llm_executor_(MAX_LLM_WORKERS, "llm"),
      capture_executor_(MAX_CAPTURE_WORKERS, "capture"),
      idle_(deps_.paths.idle_buffer_path(), local_date(clock_.now())),
      outbox_(deps_.paths.outbox_path(), cloud_, clock_,
              [this](const std::string& line) { _queue_status(line); }),
      recording_state_(cloud_.is_logged_in(), false),
      pause_(deps_.paths.recording_pause_path(), clock_,
             [this](RecordingPause::Change change, const PauseState& s) {
               switch (change) {
                 case RecordingPause::Change::Paused:
                   idle_.break_session();
                   _queue_status(s.line());
                   recording_state_.set_paused(true, s.until);
                   break;
                 case RecordingPause::Change::Resumed:
                   _queue_status(kResumedLine);
                   recording_state_.set_paused(false);
                   break;
                 case RecordingPause::Change::Ended:
                   _queue_status(kPauseEndedLine);
                   recording_state_.set_paused(false);
                   break;
               }
             }),
      return_key_listener_([this] { _trigger_return_key_capture(); },
                           [this](const std::string& s) { _queue_status(s); }, stop_event_,
                           deps_.key_platform) {
  relay_->list = &status_;
  const PauseState paused = pause_.state();
  recording_state_.set_paused(paused.paused, paused.until);
  // The settings cache is still empty here: these come from config.json, the
  // environment, integrations.json and the defaults until the first cloud fetch.
  EffectiveSettings s;
  s.interval_sec = settings_.load_interval_sec();
  s.mouse_idle_cycles = settings_.load_mouse_idle_cycles();
  selected_monitor_indices_ = settings_.load_selected_monitor_indices();
  s.analysis_prompt = settings_.load_prompt();
  s.ark_model = settings_.load_ark_model();
  s.ark_api_key = settings_.load_ark_api_key();
  settings_in_effect_ = std::move(s);
}

WebRecorderApp::~WebRecorderApp() {
  {
    std::lock_guard g(relay_->mu);
    relay_->list = nullptr;
  }
  stop_event_.set();
  pause_.close();
  outbox_.stop();
  { std::lock_guard g(ready_mu_); }
  ready_cv_.notify_all();
  capture_executor_.shutdown();
  llm_executor_.shutdown();
  return_key_listener_.join();
  while (true) {
    std::list<Thread> threads;
    {
      std::lock_guard g(threads_mu_);
      closing_ = true;
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) {
      if (t.thread.joinable()) t.thread.join();
    }
  }
}

void WebRecorderApp::spawn(const char* name, std::function<void()> body) {
  std::list<Thread> finished;
  {
    std::lock_guard g(threads_mu_);
    if (closing_) return;
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        finished.splice(finished.end(), threads_, it++);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Thread{std::thread([name, body = std::move(body), done] {
                                name_this_thread(name);
                                try {
                                  body();
                                } catch (...) {
                                  // Each body reports its own failures; none may end the process.
                                }
                                done->store(true);
                              }),
                              done});
  }
  for (auto& t : finished) t.thread.join();
}

void WebRecorderApp::start_background() {
  try {
    ensure_log_dir(deps_.paths);
  } catch (...) {
    // Nothing of the recorder needs the folder; the opener reports it when asked.
  }
  if (deps_.start_legacy_cleanup) {
    try {
      deps_.start_legacy_cleanup([relay = relay_](const std::string& s) {
        std::lock_guard g(relay->mu);
        if (relay->list) relay->list->post(s);
      });
    } catch (...) {
      // The cleanup is a courtesy to old installations; recording goes on without it.
    }
  }
  _start_config_fetch();
  outbox_.start();
  spawn("scheduler", [this] { _scheduler_loop(); });
  return_key_listener_.start();
  spawn("idle-flush", [this] { _idle_flush_loop(); });
  spawn("work-summary", [this] { _work_summary_loop(); });
  spawn("summary-check", [this] { _ensure_work_summary_once(); });
  spawn("device-status", [this] { _device_status_report_loop(); });
  spawn("pause-timer", [this] { pause_.run_timer(); });
  _queue_status("WebView 控制台已启动，后台截图记录任务运行中");
  // A pause kept from the last run is said once, like a new one.
  const PauseState paused = pause_.state();
  if (paused.paused) _queue_status(paused.line());
}

void WebRecorderApp::shutdown() {
  stop_event_.set();
  pause_.close();
  // Records still waiting stay in the outbox file for the next start.
  outbox_.stop();
  { std::lock_guard g(ready_mu_); }
  ready_cv_.notify_all();
  // Quitting from the page shuts down in quit_app, again when the event loop ends and
  // once more when the program object goes: the day's figures are sent once.
  if (!final_flush_done_.exchange(true)) _flush_idle_stats(true);
  try {
    capture_executor_.shutdown_nowait();
    llm_executor_.shutdown_nowait();
  } catch (...) {
  }
}

// ---- status list and counters ----

void WebRecorderApp::_queue_status(std::string_view text) {
  status_.post(text);
}

std::vector<std::string> WebRecorderApp::status_messages() const {
  return status_.lines();
}

long long WebRecorderApp::pending_llm_count() const {
  std::lock_guard g(pending_llm_mu_);
  return pending_llm_count_;
}

bool WebRecorderApp::capture_task_pending() const {
  std::lock_guard g(capture_task_mu_);
  return capture_task_pending_;
}

EffectiveSettings WebRecorderApp::settings_in_effect() const {
  std::lock_guard g(settings_mu_);
  return settings_in_effect_;
}

// ---- scheduler and triggers ----

void WebRecorderApp::set_config_ready() {
  {
    std::lock_guard g(ready_mu_);
    config_ready_.store(true);
  }
  ready_cv_.notify_all();
  recording_state_.set_settings_ready(true);
}

bool WebRecorderApp::wait_config_ready(Clock::Duration limit) {
  if (config_ready_.load()) return true;
  std::unique_lock lock(ready_mu_);
  clock_.wait_for(lock, ready_cv_, limit,
                  [this] { return config_ready_.load() || stop_event_.is_set(); });
  return config_ready_.load();
}

void WebRecorderApp::_scheduler_loop() {
  _queue_status("等待云端配置加载…");
  // No time limit: while the cloud keeps failing for a signed-in user nothing is captured.
  wait_config_ready(std::chrono::hours(24 * 365 * 10));
  if (stop_event_.is_set()) return;
  _queue_status("云端配置已就绪，开始后台截图记录");
  if (stop_event_.wait_for(std::chrono::seconds(STARTUP_DELAY_SEC))) return;
  while (!stop_event_.is_set()) {
    _submit_capture_tick(false, "schedule");
    // The interval is read as the wait begins; a change applies from the next wait on.
    if (stop_event_.wait_for(std::chrono::seconds(interval_sec()))) return;
  }
}

void WebRecorderApp::_submit_capture_tick(bool force, const std::string& trigger) {
  if (stop_event_.is_set()) return;
  // While paused no trigger reaches the capture worker (the tick checks again, for one
  // queued just before the pause began).
  if (pause_.paused()) return;
  bool busy = false;
  {
    std::lock_guard g(capture_task_mu_);
    if (capture_task_pending_ || capture_tick_busy_.load()) {
      busy = true;
    } else {
      capture_task_pending_ = true;
    }
  }
  if (busy) {
    // A trigger that arrives meanwhile is lost rather than deferred.
    if (force) _queue_status(kCaptureBusyLine);
    return;
  }
  bool accepted =
      capture_executor_.submit([this, force, trigger] { _run_capture_tick(force, trigger); },
                               [this](const TaskResult&) {
                                 std::lock_guard g(capture_task_mu_);
                                 capture_task_pending_ = false;
                               });
  if (!accepted) {
    std::lock_guard g(capture_task_mu_);
    capture_task_pending_ = false;
  }
}

void WebRecorderApp::_trigger_return_key_capture() {
  if (stop_event_.is_set()) return;
  _submit_capture_tick(true, "enter_key");
}

void WebRecorderApp::capture_now() {
  if (pause_.paused()) {
    _queue_status(kCapturePausedLine);
    return;
  }
  _queue_status("正在立即截图记录");
  _submit_capture_tick(true, "web_button");
}

bool WebRecorderApp::submit_analysis(Executor::Work work, Executor::Done done) {
  return llm_executor_.submit(std::move(work), std::move(done));
}

bool WebRecorderApp::submit_work_summary() {
  return submit_analysis([this] { _generate_work_summary(); });
}

// ---- log folder ----

void WebRecorderApp::open_log_dir() {
  try {
    ensure_log_dir(deps_.paths);
  } catch (...) {
    // Starting the opener below tells the user what is wrong.
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(deps_.paths.log_dir, ec);
  if (ec) full = deps_.paths.log_dir;
  const char* opener = deps_.os == Os::MacOS     ? "open"
                       : deps_.os == Os::Windows ? "explorer"
                                                 : "xdg-open";
  std::string error;
  bool started = false;
  try {
    // The path goes to the opener as its only argument, never through a shell.
    started = deps_.process_runner.spawn_detached({opener, full.string()}, &error);
  } catch (...) {
    error = current_error_text();
  }
  if (started) {
    _queue_status("已打开日志目录：" + full.string());
  } else {
    _queue_status("打开日志目录失败：" + error);
  }
}

}  // namespace kestrel
