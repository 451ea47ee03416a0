// One capture tick on the capture worker, and the analysis work item on the analysis
// pool that describes the screens and uploads the activity record.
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
    if (!cloud_.is_logged_in()) {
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
    const std::pair<int, int> pos = screen_.get_cursor_pos();
    const bool idle = _update_mouse_idle_and_is_idle(pos);
    _update_idle_state(idle, force);
    if (idle && !force) return;

    Json context = Json::object();
    context["mouse_current"] = Json::array({pos.first, pos.second});
    context["consecutive_same_mouse_cycles"] = idle_.consecutive_same();
    context["capture_trigger"] = trigger;
    context["manual_capture"] = force;

    // Later settings changes must not reach this capture's analysis.
    const EffectiveSettings snapshot = settings_in_effect();

    std::vector<CapturedMonitorImage> images;
    try {
      images = screen_.capture_selected_monitor_images(selected_monitor_indices_);
    } catch (const SelectionError& e) {
      upload_failed_capture(recorded_at, context, std::string("截图跳过: ") + e.what(),
                            "no_monitor_selected", snapshot);
      return;
    } catch (...) {
      upload_failed_capture(recorded_at, context, "截图失败: " + current_error_text(),
                            "screenshot_error", snapshot);
      return;
    }
    if (stop_event_.is_set()) return;

    const Json extra = captured_images_log_extra(images);
    for (auto& [key, value] : extra.items()) context[key] = value;
    {
      std::lock_guard g(pending_llm_mu_);
      ++pending_llm_count_;
    }
    _queue_status("已完成 " + std::to_string(images.size()) + " 张显示器截图，AI 分析任务已入队");
    llm_executor_.submit(
        [this, recorded_at, images = std::move(images), context = std::move(context), snapshot] {
          _process_llm_task(recorded_at, images, context, snapshot.analysis_prompt,
                            snapshot.ark_model, snapshot.ark_api_key);
        },
        [this](const TaskResult&) {
          std::lock_guard g(pending_llm_mu_);
          if (pending_llm_count_ > 0) --pending_llm_count_;
        });
  } catch (...) {
    // Nothing of a tick may reach the scheduler or the worker.
  }
}

void WebRecorderApp::upload_failed_capture(const std::string& recorded_at, const Json& context,
                                           const std::string& error, const char* reason,
                                           const EffectiveSettings& snapshot) {
  ActivityUpload record;
  record.recorded_at = recorded_at;
  record.http_status = 0;
  record.error = error;
  record.capture_context = context;
  record.capture_context["llm_skipped"] = true;
  record.capture_context["llm_skip_reason"] = reason;
  record.prompt = snapshot.analysis_prompt;
  record.model = snapshot.ark_model;
  cloud_.write_activity_json(record);
}

void WebRecorderApp::_process_llm_task(const std::string& recorded_at,
                                       const std::vector<CapturedMonitorImage>& screenshots,
                                       const Json& mouse_extra, const std::string& prompt_text,
                                       const std::string& model_id, const std::string& api_key) {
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

  ActivityUpload record;
  record.recorded_at = recorded_at;
  record.http_status = status;
  record.analysis = analysis;
  record.raw_response = std::move(raw_response);
  record.error = error;
  record.capture_context = mouse_extra;
  record.prompt = prompt_text;
  record.model = model_id;
  // The line and the count follow the model call; the upload's outcome is the cloud's.
  cloud_.write_activity_json(record);

  if (status == 200 && analysis) {
    ++success_count_;
    _queue_status("AI 分析完成，日志已写入");
  } else {
    std::string reason = error && !error->empty() ? *error : std::to_string(status);
    _queue_status("AI 分析未成功：" + reason);
  }
}

}  // namespace kestrel
