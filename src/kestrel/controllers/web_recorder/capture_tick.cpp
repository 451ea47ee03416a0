// One capture tick on the capture worker, and the analysis work item on the analysis
// pool that describes the screens and uploads the activity record.
#include "kestrel/backend/capture/activity_record.h"
#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace {

// Releases the tick lock on every way out of the tick.
class TickLockHold {
 public:
  explicit TickLockHold(std::atomic<bool>& busy) : busy_(busy) {}
  ~TickLockHold() { busy_.store(false); }
  TickLockHold(const TickLockHold&) = delete;
  TickLockHold& operator=(const TickLockHold&) = delete;

 private:
  std::atomic<bool>& busy_;
};

}  // namespace

void WebRecorderApp::_run_capture_tick(bool force, const std::string& trigger) {
  try {
    if (pause_.paused()) return;
    // The records of this tick belong to whoever is signed in now, even when they only
    // reach the cloud after a sign-out.
    const std::optional<std::string> phone = cloud_.user_phone();
    recording_state_.set_signed_in(phone.has_value());
    if (!phone) {
      _queue_status("未登录，跳过截图记录");
      return;
    }
    if (capture_tick_busy_.exchange(true)) {
      if (force) _queue_status(kCaptureBusyLine);
      return;
    }
    TickLockHold hold(capture_tick_busy_);

    _sync_global_settings(true);
    const std::string recorded_at = iso_local_ms(clock_.now());
    const std::optional<std::pair<int, int>> pos = screen_.cursor_position();
    const bool idle = _update_mouse_idle_and_is_idle(pos);
    _update_idle_state(idle, force);
    if (idle && !force) return;

    Json context = Json::object();
    // A session that hides the cursor gives no position: the record then has none either.
    if (pos) context["mouse_current"] = Json::array({pos->first, pos->second});
    context["consecutive_same_mouse_cycles"] = idle_.consecutive_same();
    context["capture_trigger"] = trigger;
    context["manual_capture"] = force;

    // Later settings changes must not reach this capture's analysis.
    const EffectiveSettings snapshot = settings_in_effect();

    if (pending_llm_count() >= kMaxPendingAnalyses) {
      const std::string full = "AI 分析队列已满（" + std::to_string(kMaxPendingAnalyses) + "）";
      _queue_status(full + "，本次截图已跳过");
      upload_failed_capture(*phone, recorded_at, context, "截图跳过: " + full,
                            "analysis_queue_full", snapshot);
      return;
    }

    std::vector<CapturedMonitorImage> images;
    try {
      images = screen_.capture_selected_monitor_images(selected_monitor_indices_);
    } catch (const CapturePermissionError& e) {
      // Nothing to record until the user grants screen recording: no skipped-capture
      // record per tick, and one line for the whole wait.
      if (auto line = grant_wait_.waiting(e.what())) _queue_status(*line);
      return;
    } catch (const SelectionError& e) {
      recording_state_.capture_failed();
      upload_failed_capture(*phone, recorded_at, context, std::string("截图跳过: ") + e.what(),
                            "no_monitor_selected", snapshot);
      return;
    } catch (const PrivacyExcludedError& e) {
      // Nothing of the screens may reach the model; the record still tells the day's story.
      _queue_status(e.what());
      upload_failed_capture(*phone, recorded_at, context, std::string("截图跳过: ") + e.what(),
                            "privacy_excluded", snapshot);
      return;
    } catch (...) {
      recording_state_.capture_failed();
      upload_failed_capture(*phone, recorded_at, context, "截图失败: " + current_error_text(),
                            "screenshot_error", snapshot);
      return;
    }
    recording_state_.capture_succeeded();
    if (stop_event_.is_set()) return;
    if (auto notice = grant_wait_.captured(screen_.capture_notice())) _queue_status(*notice);

    const Json extra = captured_images_log_extra(images);
    for (auto& [key, value] : extra.items()) context[key] = value;
    {
      std::lock_guard g(pending_llm_mu_);
      ++pending_llm_count_;
    }
    _queue_status("已完成 " + std::to_string(images.size()) + " 张显示器截图，AI 分析任务已入队");
    llm_executor_.submit(
        [this, recorded_at, images = std::move(images), context = std::move(context), snapshot,
         owner = *phone] {
          _process_llm_task(recorded_at, images, context, snapshot.analysis_prompt,
                            snapshot.ark_model, snapshot.ark_api_key, owner);
        },
        [this](const TaskResult&) {
          std::lock_guard g(pending_llm_mu_);
          if (pending_llm_count_ > 0) --pending_llm_count_;
        });
  } catch (...) {
    // Nothing of a tick may reach the scheduler or the worker.
  }
}

void WebRecorderApp::upload_failed_capture(const std::string& phone, const std::string& recorded_at,
                                           const Json& context, const std::string& error,
                                           const char* reason, const EffectiveSettings& snapshot) {
  Json extra = context;
  extra["llm_skipped"] = true;
  extra["llm_skip_reason"] = reason;
  outbox_.submit(phone, build_activity_record(recorded_at, 0, std::nullopt, std::nullopt, error,
                                              extra, snapshot.analysis_prompt, snapshot.ark_model));
}

void WebRecorderApp::_process_llm_task(const std::string& recorded_at,
                                       const std::vector<CapturedMonitorImage>& screenshots,
                                       const Json& mouse_extra, const std::string& prompt_text,
                                       const std::string& model_id, const std::string& api_key,
                                       const std::string& phone) {
  // A pause that began after these screens were taken keeps them from the model too.
  if (pause_.paused()) {
    _queue_status("记录已暂停，暂停前截取的画面未发送分析");
    return;
  }
  int status = 0;
  std::optional<std::string> analysis;
  std::optional<Json> raw_response;
  std::optional<std::string> error;
  try {
    std::vector<std::string> urls;
    std::vector<std::string> labels;
    const int total = static_cast<int>(screenshots.size());
    for (int i = 0; i < total; ++i) {
      urls.push_back(png_to_data_url(screenshots[i].png_bytes()));
      labels.push_back(screenshots[i].llm_label(i + 1, total));
    }
    ModelCallResult result = vision_.call_ark_analyze(urls, prompt_text, model_id, labels, api_key);
    status = result.http_status;
    raw_response = result.response;
    error = result.error;
    if (result.response && status == 200) {
      std::string text = py_strip(extract_analysis_text(*result.response));
      if (text.empty()) {
        if (!error || error->empty()) error = "解析结果为空";
      } else {
        analysis = std::move(text);
      }
    }
  } catch (...) {
    error = current_error_text();
  }

  // Kept in the outbox until the cloud has it, whatever the analysis gave.
  const ActivityOutbox::Outcome upload =
      outbox_.submit(phone, build_activity_record(recorded_at, status, analysis, raw_response,
                                                  error, mouse_extra, prompt_text, model_id));

  if (status == 200 && analysis) {
    recording_state_.analysis_succeeded();
  } else {
    recording_state_.analysis_failed();
  }
  // The count follows the model call; the line tells where the record went.
  if (status == 200 && analysis) {
    ++success_count_;
    if (upload.accepted) {
      _queue_status("AI 分析完成，日志已写入");
    } else if (upload.kept) {
      _queue_status("AI 分析完成，云端暂不可达，日志已暂存本地（待上传 " +
                    std::to_string(upload.waiting) + " 条）");
    } else {
      _queue_status("AI 分析完成，但日志未能上传，也无法暂存本地：" + upload.error);
    }
  } else {
    std::string reason = error && !error->empty() ? *error : std::to_string(status);
    _queue_status("AI 分析未成功：" + reason);
  }
}

}  // namespace kestrel
