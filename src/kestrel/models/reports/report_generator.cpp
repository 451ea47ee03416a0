/*
 * Turns a date range into a saved report and keeps each report's cloud record in step with its
 * progress. submit_report_task creates a pending task, remembers its id in run_ids_, saves it and
 * queues generate_report_task, which wraps run_generation so that every path ends in "completed"
 * or "failed". run_generation fetches the records through fetch_all_user_logs, compresses and
 * measures them with the report_prompts helpers, adds idle statistics, calls the model through
 * call_ark_summary and saves the result. Every save goes through save_report, which never throws.
 * fail_interrupted_reports uses run_ids_ to leave this run's own reports alone.
 */
#include "kestrel/models/reports/report_generator.h"

#include "integrations_config.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/reports/report_prompts.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {

namespace {

// A cloud that keeps answering with data must not keep a worker busy forever.
constexpr long long kMaxPages = 10000;

// True only for an object whose "success" member is truthy, so null, arrays, numbers and a missing
// flag all count as failure.
bool success_of(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("success");
  return it != answer.end() && json_truthy(*it);
}

// Skips whole code points while they are Unicode spaces, so the cut always falls on a code point
// boundary; for example, "  \t# x" gives "# x".
std::string py_lstrip(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_unicode_space(next_code_point(text, next))) break;
    pos = next;
  }
  return std::string(text.substr(pos));
}

// A number from the cloud: integers, fractions and numeric text; anything else is 0.
double number_of(const Json& v) {
  // Anything that is not a JSON number goes through to_int, so numeric text counts and anything
  // to_int rejects gives 0.
  if (v.is_number()) return v.get<double>();
  if (auto n = to_int(v)) return static_cast<double>(*n);
  return 0;
}

// Strings come back unquoted; any other value comes back as its serialized JSON text, for example
// {"code":1}.
std::string text_of(const Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// Each message carries a one-element content list of type input_text.
Json build_report_request_body(const std::string& user_prompt, const std::string& system_prompt) {
  auto message = [](const char* role, const std::string& text) {
    return Json{{"role", role},
                {"content", Json::array({Json{{"type", "input_text"}, {"text", text}}})}};
  };
  Json input = Json::array();
  // With an empty system prompt, the input holds only the user message.
  if (!system_prompt.empty()) input.push_back(message("system", system_prompt));
  input.push_back(message("user", user_prompt));
  return Json{{"model", REPORT_MODEL}, {"thinking", {{"type", "disabled"}}}, {"input", input}};
}

Json CloudReportSource::get_user_logs(const std::string& start_date, const std::string& end_date,
                                      long long limit, long long page) {
  return cloud_.get_user_logs(start_date, end_date, limit, page);
}
Json CloudReportSource::get_idle_stats(const std::string& start_date, const std::string& end_date) {
  // Passes no device, which is what gives the every-device statistics the interface promises.
  return cloud_.get_idle_stats(start_date, end_date, std::nullopt);
}
Json CloudReportSource::save_report(const Json& data) {
  return cloud_.save_report(data);
}
Json CloudReportSource::get_reports(long long page, long long limit, const std::string& status) {
  return cloud_.get_reports(page, limit, status);
}
Json CloudReportSource::get_report(const std::string& report_id) {
  return cloud_.get_report(report_id);
}
Json CloudReportSource::delete_report(const std::string& report_id) {
  return cloud_.delete_report(report_id);
}
Json CloudReportSource::load_user_config() {
  return cloud_.load_user_config();
}
std::string CloudReportSource::get_device_id() {
  return cloud_.get_device_id();
}

// The prompt and the fallback key are read through lambdas at each call, so a changed cloud prompt
// or stored key applies to the next report. settings is captured by reference and must outlive the
// returned settings; the integrations path is copied.
ReportModelSettings report_model_settings(Settings& settings, const AppPaths& paths) {
  ReportModelSettings s;
  s.endpoint = ARK_ENDPOINT();
  s.system_prompt = [&settings] { return settings.load_report_system_prompt(); };
  s.fallback_api_key = [path = paths.integrations_path] { return get_ark_api_key(path); };
  s.timeout = std::chrono::seconds(REQUEST_TIMEOUT_SEC);
  return s;
}

ReportGenerator::ReportGenerator(ReportCloud& cloud, HttpClient& http, Clock& clock,
                                 ReportModelSettings model)
    : cloud_(cloud), http_(http), clock_(clock), model_(std::move(model)) {}

// owned_cloud_ is declared before cloud_, so it is built first and cloud_ binds to a live object;
// reordering those members would bind the reference to a null pointer.
ReportGenerator::ReportGenerator(CloudAPI& cloud, Settings& settings, HttpClient& http,
                                 Clock& clock, const AppPaths& paths)
    : owned_cloud_(std::make_unique<CloudReportSource>(cloud)),
      cloud_(*owned_cloud_),
      http_(http),
      clock_(clock),
      model_(report_model_settings(settings, paths)) {}

std::string ReportGenerator::now_text() const {
  // Timestamps come from the injected clock, so tests can fix them.
  return iso_local_ms(clock_.now());
}

// The cloud expects the task's id under "report_id", so "id" is removed from the dictionary and
// re-added under that name. Any failure is dropped because the next save carries the whole state
// again.
void ReportGenerator::save_report(const ReportTask& task) {
  try {
    Json data = task.to_dict();
    data.erase("id");
    data["report_id"] = field_text(task.id);
    cloud_.save_report(data);
  } catch (...) {
  }
}

bool ReportGenerator::delete_report(const std::string& report_id) {
  try {
    // Returns false both for an unsuccessful answer and for any exception.
    return success_of(cloud_.delete_report(report_id));
  } catch (...) {
    return false;
  }
}

// Returns empty when the answer is unsuccessful, has no "report" object, or anything throws,
// including from_dict.
std::optional<ReportTask> ReportGenerator::get_report_by_id(const std::string& report_id) {
  try {
    const Json answer = cloud_.get_report(report_id);
    if (!success_of(answer)) return std::nullopt;
    auto report = answer.find("report");
    if (report == answer.end() || !report->is_object()) return std::nullopt;
    return ReportTask::from_dict(*report);
  } catch (...) {
    return std::nullopt;
  }
}

// Requests pages of 100 starting at page 1. It stops on an exception, an unsuccessful answer, a
// missing or empty "data" list, the last page reported by "pages", or kMaxPages. A missing, null
// or non-integer "pages" counts as 1, so such an answer ends the loop after one page. Rows already
// collected are always returned.
std::vector<Json> ReportGenerator::fetch_all_user_logs(const std::string& start_date,
                                                       const std::string& end_date,
                                                       const StatusFn& status) {
  std::vector<Json> logs;
  for (long long page = 1; page <= kMaxPages; ++page) {
    Json answer;
    try {
      answer = cloud_.get_user_logs(start_date, end_date, 100, page);
    } catch (...) {
      status("拉取日志异常：" + current_error_text());
      break;
    }
    if (!success_of(answer)) {
      // Looks up "message" only on an object. A missing or null message gives the unknown-error
      // text, and a non-string message is shown as JSON.
      auto message = answer.is_object() ? answer.find("message") : answer.end();
      const bool has = answer.is_object() && message != answer.end() && !message->is_null();
      status("拉取日志失败：" + (has ? text_of(*message) : std::string("未知错误")));
      break;
    }
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty()) break;
    for (const Json& row : *data) logs.push_back(row);
    long long pages = 1;
    if (auto p = answer.find("pages"); p != answer.end() && !p->is_null()) {
      pages = to_int(*p).value_or(1);
    }
    status("已拉取 " + std::to_string(logs.size()) + " 条日志（第 " + std::to_string(page) + "/" +
           std::to_string(pages) + " 页）");
    if (page >= pages) break;
  }
  return logs;
}

// Key order: the given key, then the fallback key, each stripped of whitespace. Without either, it
// returns MISSING_ARK_KEY_ERROR and sends nothing.
ArkSummaryResult ReportGenerator::call_ark_summary(const std::string& user_prompt,
                                                   const std::string& system_prompt,
                                                   const std::string& api_key) {
  ArkSummaryResult r;
  std::string key = py_strip(api_key);
  if (key.empty() && model_.fallback_api_key) key = py_strip(model_.fallback_api_key());
  if (key.empty()) {
    r.error = MISSING_ARK_KEY_ERROR;
    return r;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = model_.endpoint;
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = dump_compact(build_report_request_body(user_prompt, system_prompt));
  request.timeout = model_.timeout;
  // The timeout alone would not bound a reply that keeps sending bytes slowly.
  request.deadline = model_.timeout;  // the whole call, also while bytes keep trickling in
  const HttpResponse response = http_.send(request);
  // On a transport failure only error is set, so http_status stays 0 and raw_response stays empty.
  if (!response.ok) {
    r.error = response.error;
    return r;
  }
  r.http_status = response.status;
  // raw_response holds pretty-printed JSON for an object reply, otherwise the raw body when it is
  // not empty.
  const std::optional<Json> parsed = parse_json(response.body);
  const bool is_object = parsed && parsed->is_object();
  if (is_object) {
    r.raw_response = dump_spaced(*parsed);
    // model keeps REPORT_MODEL unless the reply names a model as a string.
    if (auto m = parsed->find("model"); m != parsed->end() && m->is_string()) {
      r.model = m->get<std::string>();
    }
  } else if (!response.body.empty()) {
    r.raw_response = response.body;
  }
  // For a non-200 status, the error is error.message when the reply has one, otherwise the whole
  // body.
  if (response.status != 200) {
    std::string error = response.body;
    if (is_object) {
      auto e = parsed->find("error");
      if (e != parsed->end() && e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && !m->is_null()) error = text_of(*m);
      }
    }
    r.error = error;
    return r;
  }
  // A 200 reply that is not a JSON object has nothing to extract.
  if (!is_object) {
    r.error = "响应非 JSON 或解析失败";
    return r;
  }
  std::string text = py_strip(extract_analysis_text(*parsed));
  if (text.empty()) {
    r.error = "响应中未解析到文本";
    return r;
  }
  r.text = std::move(text);
  // tokens_used stays 0 unless usage.total_tokens is a number.
  if (auto usage = parsed->find("usage"); usage != parsed->end() && usage->is_object()) {
    auto total = usage->find("total_tokens");
    // Numbers only; one too large for a counter (the reply is outside input) counts as 0.
    if (total != usage->end() && total->is_number()) r.tokens_used = to_int(*total).value_or(0);
  }
  return r;
}

std::string ReportGenerator::submit_report_task(const std::string& start_date,
                                                const std::string& end_date,
                                                const std::string& report_type,
                                                const StatusFn& status, const std::string& api_key,
                                                const SubmitFn& submit) {
  auto task = std::make_shared<ReportTask>();
  // The id is derived from the clock's current time.
  task->id = make_report_id(clock_.now());
  task->title = report_type_label(report_type) + " " + start_date + " ~ " + end_date;
  task->status = "pending";
  task->report_type = report_type;
  task->start_date = start_date;
  task->end_date = end_date;
  task->created_at = now_text();
  try {
    // The device id is best effort; without it the task is saved without one.
    task->device_id = cloud_.get_device_id();
  } catch (...) {
  }
  {
    // The id is recorded before the first save, so a concurrent fail_interrupted_reports that
    // lists this pending record already skips it.
    std::lock_guard lock(run_ids_mu_);
    run_ids_.insert(*task->id);
  }
  save_report(*task);
  status("报告任务已创建：" + *task->title);
  // The shared task keeps the task alive until the queued work runs. status and api_key are
  // captured by value because the caller's copies may be gone by then.
  submit([this, task, status, api_key] { generate_report_task(*task, status, api_key); });
  return *task->id;
}

void ReportGenerator::generate_report_task(ReportTask& task, const StatusFn& status,
                                           const std::string& api_key) {
  // A status sink that fails must not stop the report.
  const StatusFn say = [&status](const std::string& line) {
    try {
      if (status) status(line);
    } catch (...) {
    }
  };
  try {
    // Any exception that escapes, including one from the final save's cloud calls, ends here.
    run_generation(task, say, api_key);
  } catch (...) {
    // Anything unforeseen still ends the task, so the user never waits on "running".
    task.status = "failed";
    task.error = current_error_text();
    task.completed_at = now_text();
    save_report(task);
    say(field_text(task.title) + " 生成失败：" + *task.error);
  }
}

bool ReportGenerator::created_in_this_run(const std::string& report_id) {
  std::lock_guard lock(run_ids_mu_);
  return run_ids_.count(report_id) > 0;
}

// Lists "pending" and then "running" reports, 100 per page. Marking happens only after both
// listings finish, so an unsuccessful answer or an exception midway marks nothing and returns 0.
size_t ReportGenerator::fail_interrupted_reports() {
  std::vector<ReportTask> interrupted;
  try {
    const std::string device = cloud_.get_device_id();
    for (const char* state : {"pending", "running"}) {
      for (long long page = 1; page <= kMaxPages; ++page) {
        const Json answer = cloud_.get_reports(page, 100, state);
        if (!success_of(answer)) return 0;
        auto data = answer.find("data");
        if (data == answer.end() || !data->is_array() || data->empty()) break;
        for (const Json& record : *data) {
          if (!record.is_object()) continue;
          ReportTask task = ReportTask::from_dict(record);
          // The listing's filter is the service's business; the state is checked here too.
          if (task.status != state || task.device_id != device) continue;
          // Records without an id cannot be saved back, and reports of this run, even finished
          // ones, belong to their own generation.
          if (field_text(task.id).empty() || created_in_this_run(*task.id)) continue;
          interrupted.push_back(std::move(task));
        }
        long long pages = 1;
        if (auto p = answer.find("pages"); p != answer.end() && !p->is_null()) {
          pages = to_int(*p).value_or(1);
        }
        if (page >= pages) break;
      }
    }
  } catch (...) {
    return 0;
  }
  // Each record gets its own completion time and its own save; a failed save is dropped silently.
  for (ReportTask& task : interrupted) {
    task.status = "failed";
    task.error = INTERRUPTED_ERROR;
    task.completed_at = now_text();
    save_report(task);
  }
  return interrupted.size();
}

void ReportGenerator::run_generation(ReportTask& task, const StatusFn& say,
                                     const std::string& api_key) {
  // The fields are copied once as text, so the steps below never touch the task's optionals.
  const std::string title = field_text(task.title);
  const std::string report_type = field_text(task.report_type);
  const std::string start_date = field_text(task.start_date);
  const std::string end_date = field_text(task.end_date);
  // The "running" state is saved before any slow step, so the interface shows progress at once.
  task.status = "running";
  save_report(task);
  say("开始生成「" + title + "」");

  const std::vector<Json> logs = fetch_all_user_logs(start_date, end_date, say);
  // This also covers a first page that failed, because fetch_all_user_logs then returns nothing.
  if (logs.empty()) {
    task.status = "failed";
    task.error = NO_LOGS_ERROR;
    task.completed_at = now_text();
    save_report(task);
    say(std::string("生成失败：") + NO_LOGS_ERROR);
    return;
  }
  // The count is of raw records, before compression.
  task.logs_count = static_cast<long long>(logs.size());
  say("共 " + std::to_string(logs.size()) + " 条原始日志，开始压缩...");

  const std::vector<Json> sampled = compress_logs(logs);
  say("压缩后剩余 " + std::to_string(sampled.size()) + " 条有效记录");

  std::string logs_text = build_logs_text(sampled);
  if (truncate_logs_text(logs_text)) say("日志内容较长，已自动截断以保证生成质量");

  ReportFeatures features = analyze_logs_features(sampled);
  // An unsuccessful answer leaves the idle fields as analyze_logs_features returned them; an
  // exception sets them to 0.
  try {
    const Json idle = cloud_.get_idle_stats(start_date, end_date);
    if (success_of(idle)) {
      auto data = idle.find("data");
      if (data != idle.end() && data->is_object()) {
        if (auto s = data->find("total_idle_seconds"); s != data->end()) {
          features.idle_seconds_total = number_of(*s);
        }
        if (auto n = data->find("total_idle_sessions"); n != data->end()) {
          features.idle_sessions_total = to_int(*n).value_or(0);
        }
      }
    }
  } catch (...) {
    features.idle_seconds_total = 0;
    features.idle_sessions_total = 0;
  }

  // A missing provider or an empty cloud prompt falls back to the built-in default.
  std::string system_prompt = model_.system_prompt ? model_.system_prompt() : std::string();
  if (system_prompt.empty()) system_prompt = std::string(DEFAULT_REPORT_SYSTEM_PROMPT);
  const std::string user_prompt =
      build_user_prompt(report_type, start_date, end_date, sampled.size(), logs_text, features);

  say("正在调用 AI 生成报告，请稍候...");
  const ArkSummaryResult result = call_ark_summary(user_prompt, system_prompt, api_key);
  // These are recorded whatever the outcome, so a failed report still keeps the reply and the
  // status.
  task.completed_at = now_text();
  task.model = result.model;
  task.system_prompt = system_prompt;
  task.api_http_status = result.http_status;
  task.raw_response = result.raw_response;
  task.token_used = result.tokens_used;

  // Success needs both status 200 and non-empty text.
  if (result.http_status == 200 && result.text && !result.text->empty()) {
    std::string body = *result.text;
    const std::string lead = py_lstrip(body);
    // A leading "# " title line is dropped because build_report_header supplies its own title. "#
    // T\n\nBody" becomes "Body", while a reply that is only "# T" becomes an empty body. "## x"
    // and "#T" are kept.
    if (starts_with(lead, "# ")) {
      const size_t line_end = lead.find('\n');
      body = line_end == std::string::npos ? std::string() : py_lstrip(lead.substr(line_end + 1));
    }
    task.status = "completed";
    task.content =
        build_report_header(cloud_.load_user_config(), report_type, start_date, end_date) + "\n\n" +
        body;
    task.error.reset();
    say(title + " 生成完成");
  } else {
    task.status = "failed";
    // Without an error text, the status code is used instead, 0 when no response came.
    task.error = result.error && !result.error->empty()
                     ? *result.error
                     : "AI 调用失败，状态码 " + std::to_string(result.http_status);
    say(title + " 生成失败：" + *task.error);
  }
  // One final save carries the outcome, whether completed or failed.
  save_report(task);
}

}  // namespace kestrel
