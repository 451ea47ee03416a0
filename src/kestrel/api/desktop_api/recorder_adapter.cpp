// Kept apart from the other adapters: the recorder's header brings its own stand-ins.
#include <stdexcept>

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/reports/report_generator.h"

namespace kestrel {

WebRecorderControl::WebRecorderControl(WebRecorderApp& app, ReportSubmitter submit_report,
                                       ReportRecovery recover_reports)
    : app_(app),
      submit_report_(std::move(submit_report)),
      recover_reports_(std::move(recover_reports)) {}

void WebRecorderControl::start_background() {
  app_.start_background();
}
void WebRecorderControl::shutdown() {
  app_.shutdown();
}
long long WebRecorderControl::success_count() const {
  return app_.success_count();
}
long long WebRecorderControl::pending_llm_count() const {
  return app_.pending_llm_count();
}
long long WebRecorderControl::pending_upload_count() const {
  return app_.pending_upload_count();
}
std::vector<std::string> WebRecorderControl::status_messages() const {
  return app_.status_messages();
}
Json WebRecorderControl::work_summary_outcome() const {
  return app_.work_summary_outcome();
}
std::optional<std::vector<long long>> WebRecorderControl::selected_monitor_indices() const {
  return app_.selected_monitor_indices();
}

RecorderControl::SettingsInEffect WebRecorderControl::settings_in_effect() const {
  const EffectiveSettings s = app_.settings_in_effect();
  return {s.interval_sec, s.mouse_idle_cycles, s.analysis_prompt, s.ark_model, s.ark_api_key};
}

void WebRecorderControl::sync_global_settings(bool refresh) {
  app_._sync_global_settings(refresh);
}
void WebRecorderControl::start_config_fetch() {
  app_._start_config_fetch();
}
void WebRecorderControl::clear_rebind_alert() {
  app_.set_show_rebind_alert(false);
}
Json WebRecorderControl::config_status() const {
  return app_.config_status();
}
Json WebRecorderControl::apply_settings(const Json& form) {
  return app_.apply_settings(form);
}
void WebRecorderControl::capture_now() {
  app_.capture_now();
}
void WebRecorderControl::open_log_dir() {
  app_.open_log_dir();
}
Json WebRecorderControl::privacy_state() {
  return Json{{"pause", app_.recording_pause().state().to_json()},
              {"recording", app_.recording_state().status().to_json()}};
}

Json WebRecorderControl::set_pause(const std::string& duration) {
  if (duration == "off") {
    app_.recording_pause().resume();
  } else if (auto length = parse_pause_length(duration)) {
    app_.recording_pause().pause(*length);
  } else {
    throw std::invalid_argument("未知的暂停时长：" + duration);
  }
  return privacy_state();
}

bool WebRecorderControl::recording_paused() {
  return app_.recording_pause().paused();
}

void WebRecorderControl::note_signed_in(bool signed_in) {
  app_.recording_state().set_signed_in(signed_in);
}

void WebRecorderControl::watch_recording_state(std::function<void(const Json&)> listener) {
  {
    std::lock_guard g(watch_->mu);
    watch_->listener = std::move(listener);
  }
  // Two changes on two threads may call in either order: each call passes the state as
  // it is then, read under the watch's lock, so the last call always shows the last state.
  RecordingStateMachine* machine = &app_.recording_state();
  machine->set_listener([watch = watch_, machine](const RecordingStatus&) {
    std::lock_guard g(watch->mu);
    if (watch->listener) watch->listener(machine->status().to_json());
  });
}

void WebRecorderControl::queue_status(const std::string& text) {
  app_._queue_status(text);
}

std::string WebRecorderControl::submit_report_task(const std::string& start_date,
                                                   const std::string& end_date,
                                                   const std::string& report_type) {
  if (!submit_report_) throw std::runtime_error("报告生成不可用");
  return submit_report_(start_date, end_date, report_type);
}

void WebRecorderControl::submit_work_summary() {
  if (!app_.submit_work_summary()) throw std::runtime_error("分析任务池已关闭，无法提交新任务");
}

void WebRecorderControl::recover_interrupted_reports() {
  if (recover_reports_) recover_reports_();
}

WebRecorderControl::ReportSubmitter recorder_report_submitter(ReportGenerator& reports,
                                                              WebRecorderApp& app) {
  return [&reports, &app](const std::string& start_date, const std::string& end_date,
                          const std::string& report_type) {
    return reports.submit_report_task(
        start_date, end_date, report_type,
        [&app](const std::string& line) { app._queue_status(line); }, app.ark_api_key(),
        [&app](std::function<void()> work) {
          // A pool that no longer takes work fails the submission, as it would in the page.
          if (!app.submit_analysis(std::move(work))) {
            throw std::runtime_error("分析任务池已关闭，无法提交新任务");
          }
          return true;
        });
  };
}

WebRecorderControl::ReportRecovery recorder_report_recovery(ReportGenerator& reports,
                                                            WebRecorderApp& app) {
  return [&reports, &app] {
    // A pool that no longer takes work belongs to a program that is quitting: the next
    // start marks them.
    app.submit_analysis([&reports] { reports.fail_interrupted_reports(); });
  };
}

}  // namespace kestrel
