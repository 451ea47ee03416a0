#include "kestrel/controllers/web_recorder/recording_state.h"

#include <utility>

#include "kestrel/util/time.h"

namespace kestrel {

const char* RecordingStatus::mode_name() const {
  switch (mode) {
    case RecordingMode::Recording:
      return "recording";
    case RecordingMode::Paused:
      return "paused";
    case RecordingMode::Problem:
      return "problem";
  }
  return "problem";
}

const char* RecordingStatus::problem_name() const {
  switch (problem) {
    case RecordingProblem::None:
      return "";
    case RecordingProblem::SignedOut:
      return "signed_out";
    case RecordingProblem::WaitingForSettings:
      return "waiting_settings";
    case RecordingProblem::CaptureFailing:
      return "capture_failing";
    case RecordingProblem::ModelFailing:
      return "model_failing";
  }
  return "";
}

std::string RecordingStatus::text() const {
  switch (mode) {
    case RecordingMode::Recording:
      return "正在记录";
    case RecordingMode::Paused:
      if (paused_until)
        return "已暂停记录，至 " + format_local(*paused_until, "%H:%M") + " 自动恢复";
      return "已暂停记录";
    case RecordingMode::Problem:
      break;
  }
  switch (problem) {
    case RecordingProblem::SignedOut:
      return "未在记录：未登录";
    case RecordingProblem::WaitingForSettings:
      return "未在记录：等待云端配置";
    case RecordingProblem::CaptureFailing:
      return "未在记录：截图失败";
    case RecordingProblem::ModelFailing:
      return "未在记录：AI 分析连续失败";
    case RecordingProblem::None:
      break;
  }
  return "未在记录";
}

std::string RecordingStatus::short_text() const {
  switch (mode) {
    case RecordingMode::Recording:
      return "记录中";
    case RecordingMode::Paused:
      return "已暂停";
    case RecordingMode::Problem:
      break;
  }
  return "未在记录";
}

Json RecordingStatus::to_json() const {
  return Json{{"state", mode_name()},
              {"problem", problem_name()},
              {"text", text()},
              {"short_text", short_text()}};
}

void RecordingStateMachine::set_listener(Listener listener) {
  std::lock_guard g(mu_);
  listener_ = std::move(listener);
}

template <typename F>
void RecordingStateMachine::update(F change) {
  Listener listener;
  RecordingStatus now;
  {
    std::lock_guard g(mu_);
    change();
    now = compute_locked();
    if (reported_ && now == last_) return;
    last_ = now;
    reported_ = true;
    listener = listener_;
  }
  if (!listener) return;
  try {
    listener(now);
  } catch (...) {
    // A tray or a window that cannot show the state must not stop the recorder.
  }
}

void RecordingStateMachine::set_paused(bool paused, std::optional<Clock::WallTime> until) {
  update([&] {
    paused_ = paused;
    paused_until_ = paused ? until : std::nullopt;
  });
}

void RecordingStateMachine::set_signed_in(bool signed_in) {
  update([&] {
    // Another account starts with a clean slate.
    if (signed_in != signed_in_) {
      capture_failing_ = false;
      model_failures_ = 0;
    }
    signed_in_ = signed_in;
  });
}

void RecordingStateMachine::set_settings_ready(bool ready) {
  update([&] { settings_ready_ = ready; });
}

void RecordingStateMachine::capture_succeeded() {
  update([&] { capture_failing_ = false; });
}

void RecordingStateMachine::capture_failed() {
  update([&] { capture_failing_ = true; });
}

void RecordingStateMachine::analysis_succeeded() {
  update([&] { model_failures_ = 0; });
}

void RecordingStateMachine::analysis_failed() {
  update([&] { ++model_failures_; });
}

RecordingStatus RecordingStateMachine::status() const {
  std::lock_guard g(mu_);
  return compute_locked();
}

RecordingStatus RecordingStateMachine::compute_locked() const {
  RecordingStatus s;
  // The user's own choice comes first: a paused program says so, whatever else is wrong.
  if (paused_) {
    s.mode = RecordingMode::Paused;
    s.paused_until = paused_until_;
    return s;
  }
  s.mode = RecordingMode::Problem;
  if (!signed_in_) {
    s.problem = RecordingProblem::SignedOut;
  } else if (!settings_ready_) {
    s.problem = RecordingProblem::WaitingForSettings;
  } else if (capture_failing_) {
    s.problem = RecordingProblem::CaptureFailing;
  } else if (model_failures_ >= kModelFailuresForProblem) {
    s.problem = RecordingProblem::ModelFailing;
  } else {
    s.mode = RecordingMode::Recording;
  }
  return s;
}

}  // namespace kestrel
