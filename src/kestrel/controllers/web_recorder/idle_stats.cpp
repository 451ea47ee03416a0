// Mouse idle detection per tick, the day's idle statistics and their uploads.
#include "kestrel/controllers/web_recorder/cloud_result.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/time.h"

namespace kestrel {

bool WebRecorderApp::_update_mouse_idle_and_is_idle(std::optional<std::pair<int, int>> pos) {
  const std::optional<std::chrono::milliseconds> since_input = screen_.time_since_input();
  const std::optional<bool> input = input_activity_.observe(since_input, clock_.steady_now());
  if (pos) {
    return idle_.update_mouse({pos->first, pos->second}, mouse_idle_cycles(),
                              input.value_or(false));
  }
  // Neither the cursor nor the input time: nothing can tell idle from busy. Said once,
  // and again only after the input time came back and went away once more.
  if (!since_input && !idle_off_reported_) _queue_status(kIdleDetectionOffLine);
  idle_off_reported_ = !since_input;
  return idle_.update_without_cursor(input, mouse_idle_cycles());
}

void WebRecorderApp::_update_idle_state(bool is_idle, bool force) {
  const auto now = clock_.now();
  // Idle seconds grow by the interval in effect after this tick's settings refresh.
  idle_.update_state(is_idle, force, unix_seconds_floor(now), local_date(now), interval_sec());
}

void WebRecorderApp::_idle_flush_loop() {
  while (!stop_event_.wait_for(std::chrono::seconds(60))) _flush_idle_stats(false);
}

void WebRecorderApp::_flush_idle_stats(bool final) {
  {
    std::lock_guard g(idle_flush_mu_);
    if (idle_flush_running_) return;  // one upload at a time; this one is skipped
    idle_flush_running_ = true;
  }
  // One day's figures; true when the cloud accepted them.
  auto upload = [this](const IdleFigures& f) {
    try {
      Json result = cloud_.save_idle_stats(f.work_date, f.total_idle_seconds, f.idle_session_count,
                                           idle_sessions_json(f.sessions));
      if (cloud_success(result)) return true;
      _queue_status("闲置统计同步失败：" + cloud_message(result));
    } catch (...) {
      _queue_status("闲置统计同步异常：" + current_error_text());
    }
    return false;
  };
  try {
    if (cloud_.is_logged_in()) {
      const auto now = clock_.now();
      IdleUploadPlan plan = idle_.upload_plan(unix_seconds_floor(now), local_date(now));
      // Past days first, each with its own date; a day stays in the buffer until the
      // cloud has taken it.
      for (const IdleFigures& day : plan.past_days) {
        if (upload(day)) idle_.past_day_accepted(day);
      }
      if (upload(plan.current) && final) _queue_status("闲置统计已同步到云端");
    }
  } catch (...) {
    _queue_status("闲置统计同步异常：" + current_error_text());
  }
  std::lock_guard g(idle_flush_mu_);
  idle_flush_running_ = false;
}

}  // namespace kestrel
