// The daily work summary: hourly trigger, start-up check and generation.
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/controllers/web_recorder/cloud_result.h"
#include "kestrel/controllers/web_recorder/summary_text.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {

namespace {

// A cloud that keeps announcing pages must not hold a worker forever (a million rows).
constexpr int kMaxSummaryPages = 100;

}  // namespace

void WebRecorderApp::_work_summary_loop() {
  while (!stop_event_.is_set()) {
    const auto now = clock_.now();
    const auto wait = std::chrono::duration_cast<Clock::Duration>(next_full_hour(now) - now);
    if (stop_event_.wait_for(wait)) return;
    // Sign-in is the generation's business, not the trigger's.
    submit_work_summary();
  }
}

void WebRecorderApp::_ensure_work_summary_once() {
  if (!cloud_.is_logged_in()) return;
  if (stop_event_.wait_for(std::chrono::seconds(2 * STARTUP_DELAY_SEC))) return;
  try {
    Json result = cloud_.get_work_summary(local_date(clock_.now()));
    if (work_summary_needed(result, clock_.now())) {
      _queue_status("工作概览：检测到当日无总结或已超时，立即执行一次...");
      submit_work_summary();
    }
  } catch (...) {
    _queue_status("工作概览：启动检查异常 - " + current_error_text());
  }
}

void WebRecorderApp::_generate_work_summary() {
  if (!cloud_.is_logged_in()) return;
  // Every end is a status line; how it ended is also kept for the page.
  auto end_with = [this](bool stored, const std::string& line) {
    _queue_status(line);
    summary_outcome_.finished(stored, line);
  };
  try {
    const std::string today = local_date(clock_.now());
    // Every row of the day, however busy it was; the prompt is bounded below.
    std::vector<std::string> descriptions;
    for (int page = 1; page <= kMaxSummaryPages; ++page) {
      Json logs = cloud_.get_user_logs(today, today, kWorkSummaryPageSize, page);
      if (!cloud_success(logs)) {
        end_with(false, "工作概览：获取日志失败，" + cloud_message(logs));
        return;
      }
      auto rows = logs.find("data");
      if (rows == logs.end() || !rows->is_array() || rows->empty()) break;
      for (auto& text : collect_summary_descriptions(*rows))
        descriptions.push_back(std::move(text));
      long long pages = 1;
      if (auto p = logs.find("pages"); p != logs.end() && !p->is_null()) {
        pages = to_int(*p).value_or(1);
      }
      if (page >= pages) break;
    }
    if (descriptions.empty()) {
      end_with(false, "工作概览：今日暂无有效日志，跳过生成");
      return;
    }
    const SummaryPrompt prompt = build_bounded_summary_prompt(descriptions);
    descriptions.clear();
    if (prompt.shortened) _queue_status("工作概览：日志内容较长，已自动截断以保证生成质量");
    const EffectiveSettings snapshot = settings_in_effect();
    _queue_status("工作概览：正在生成今日总结...");
    ModelCallResult result =
        vision_.call_ark_analyze_text(prompt.text, snapshot.ark_model, snapshot.ark_api_key);
    if (result.http_status != 200 || !result.response) {
      std::string reason = result.error && !result.error->empty()
                               ? *result.error
                               : std::to_string(result.http_status);
      end_with(false, "工作概览：LLM 分析失败 - " + reason);
      return;
    }
    std::string summary = clean_summary_text(py_strip(extract_analysis_text(*result.response)));
    if (summary.empty()) {
      end_with(false, "工作概览：LLM 返回空总结");
      return;
    }
    Json data = Json::object();
    data["work_date"] = today;
    data["summary_text"] = summary;
    data["model"] = snapshot.ark_model;
    data["logs_count"] = prompt.used;
    data["token_used"] = 0;
    data["api_http_status"] = result.http_status;
    data["raw_response"] = *result.response;
    Json saved = cloud_.save_work_summary(data);
    if (cloud_success(saved)) {
      end_with(true, "工作概览：今日总结已生成并保存");
    } else {
      end_with(false, "工作概览：保存失败 - " + cloud_message(saved));
    }
  } catch (...) {
    end_with(false, "工作概览：生成异常 - " + current_error_text());
  }
}

}  // namespace kestrel
