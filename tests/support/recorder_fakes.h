#pragma once
// Fakes of the recorder's neighbours: cloud, settings cache, screen, model and process
// runner. Every call is recorded; tests script the answers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/controllers/web_recorder/recorder_ports.h"
#include "support/wait.h"

namespace kestrel::test {

// A wall time given in the process's local zone.
inline Clock::WallTime local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline Json ok_result() {
  return Json{{"success", true}};
}
inline Json fail_result(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

class FakeCloud : public RecorderCloud {
 public:
  struct IdleUpload {
    std::string work_date;
    long long total;
    long long count;
    Json sessions;
  };

  bool is_logged_in() const override { return logged_in.load(); }
  std::optional<std::string> user_phone() const override {
    if (!logged_in.load()) return std::nullopt;
    std::lock_guard g(mu);
    return phone;
  }
  std::optional<std::string> last_settings_error() const override {
    std::lock_guard g(mu);
    return settings_error;
  }
  Json get_user_logs(const std::string& start_date, const std::string& end_date, int limit,
                     int page) override {
    std::lock_guard g(mu);
    log_queries.push_back({start_date, end_date, std::to_string(limit), std::to_string(page)});
    if (!user_log_pages.empty()) {
      const size_t index = static_cast<size_t>(page - 1);
      return index < user_log_pages.size() ? user_log_pages[index] : ok_result();
    }
    return user_logs;
  }
  Json save_idle_stats(const std::string& work_date, long long total, long long count,
                       const Json& sessions) override {
    std::function<Json()> hook;
    {
      std::lock_guard g(mu);
      idle_uploads.push_back({work_date, total, count, sessions});
      hook = idle_hook;
    }
    cv.notify_all();
    if (hook) return hook();
    return ok_result();
  }
  Json get_work_summary(const std::string& work_date) override {
    std::lock_guard g(mu);
    summary_queries.push_back(work_date);
    return work_summary;
  }
  Json save_work_summary(const Json& data) override {
    std::lock_guard g(mu);
    saved_summaries.push_back(data);
    return save_summary_result;
  }
  Json report_device_status(const std::string& version, const Json& local_config) override {
    {
      std::lock_guard g(mu);
      device_reports.push_back({version, local_config});
      if (clock) device_report_times.push_back(clock->now());
    }
    cv.notify_all();
    std::lock_guard g(mu);
    if (device_report_throws) throw std::runtime_error("socket closed");
    return device_report_result;
  }
  // Each upload is noted with its phone; the scripted answers go first, then Accepted.
  DeliveryResult save_activity_record(const std::string& as_phone, const Json& record) override {
    std::function<void()> hook;
    DeliveryResult result;
    result.delivery = Delivery::Accepted;
    result.reply = ok_result();
    {
      std::lock_guard g(mu);
      record_phones.push_back(as_phone);
      hook = upload_hook;
      bool stored = true;
      if (!upload_results.empty()) {
        result = upload_results.front().result;
        stored = upload_results.front().stored;
        upload_results.pop_front();
      }
      if (stored) records.push_back(record);
      attempts.push_back(record);
    }
    if (hook) hook();
    cv.notify_all();
    return result;
  }
  Json get_device_logs(const std::string& day, int limit, int page) override {
    std::lock_guard g(mu);
    device_log_queries.push_back({day, std::to_string(limit), std::to_string(page)});
    if (device_logs_fail) return fail_result("请求失败: Timeout");
    // The accepted records of that day, newest first, `limit` per page.
    std::vector<Json> rows;
    for (const Json& r : records) {
      if (r.value("recorded_at", "").substr(0, 10) == day) rows.insert(rows.begin(), r);
    }
    Json data = Json::array();
    for (size_t i = static_cast<size_t>((page - 1) * limit);
         i < rows.size() && i < static_cast<size_t>(page * limit); ++i) {
      data.push_back(rows[i]);
    }
    const long long pages =
        rows.empty() ? 1 : (static_cast<long long>(rows.size()) + limit - 1) / limit;
    return Json{{"success", true}, {"data", data}, {"page", page}, {"pages", pages}};
  }

  template <class T>
  T locked(const T& member) const {
    std::lock_guard g(mu);
    return member;
  }
  size_t record_count() const { return locked(records).size(); }
  size_t idle_upload_count() const { return locked(idle_uploads).size(); }
  size_t device_report_count() const {
    std::lock_guard g(mu);
    return device_reports.size();
  }

  mutable std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> logged_in{true};
  std::optional<std::string> settings_error;
  Json user_logs = Json{{"success", true}, {"data", Json::array()}};
  std::vector<Json> user_log_pages;  // when not empty: the answer to each page, from page 1
  std::vector<std::vector<std::string>> log_queries;
  std::vector<IdleUpload> idle_uploads;
  std::function<Json()> idle_hook;
  Json work_summary = Json{{"success", true}, {"data", nullptr}};
  std::vector<std::string> summary_queries;
  std::vector<Json> saved_summaries;
  Json save_summary_result = ok_result();
  std::vector<std::pair<std::string, Json>> device_reports;
  const Clock* clock = nullptr;  // when set, the time of each report is noted
  std::vector<Clock::WallTime> device_report_times;
  Json device_report_result = ok_result();
  bool device_report_throws = false;
  std::string phone = "13900000001";
  // Records the cloud took (what its rows hold), and every upload tried with its phone.
  std::vector<Json> records;
  std::vector<Json> attempts;
  std::vector<std::string> record_phones;
  struct ScriptedUpload {
    DeliveryResult result;
    bool stored;  // the cloud keeps the record whatever it answers
  };
  // The next uploads answer `result`; an unclear answer may follow a stored record.
  void script(DeliveryResult result, bool stored = false) {
    std::lock_guard g(mu);
    stored = stored || result.accepted();
    upload_results.push_back({std::move(result), stored});
  }
  std::deque<ScriptedUpload> upload_results;
  std::function<void()> upload_hook;  // runs after each upload, without the lock
  bool device_logs_fail = false;
  std::vector<std::vector<std::string>> device_log_queries;
};

inline DeliveryResult delivery(Delivery kind, long status = 0,
                               std::optional<std::string> retry_after = std::nullopt) {
  DeliveryResult r;
  r.delivery = kind;
  r.http_status = status;
  r.retry_after = std::move(retry_after);
  r.reply = kind == Delivery::Accepted ? ok_result() : fail_result("服务器错误");
  return r;
}

class FakeSettings : public RecorderSettings {
 public:
  // A refresh answers the next scripted document (or the cloud document), stores a
  // non-empty one in the cache; without refresh the cache answers.
  Json load_global_settings(bool refresh) override {
    if (!refresh) {
      std::lock_guard g(mu);
      return cache;
    }
    if (auto doc = fetch_global_settings()) return *doc;
    std::lock_guard g(mu);
    return cache;
  }
  // An empty document stands for a fetch that failed.
  std::optional<Json> fetch_global_settings() override {
    std::lock_guard g(mu);
    ++refreshes;
    Json doc;
    if (!scripted.empty()) {
      doc = scripted.front();
      scripted.pop_front();
    } else {
      doc = cloud_doc;
    }
    if (!doc.is_object() || doc.empty()) return std::nullopt;
    cache = doc;
    saved = doc;
    return doc;
  }
  std::optional<Json> saved_settings() override {
    std::lock_guard g(mu);
    return saved;
  }
  std::optional<Json> use_saved_settings() override {
    std::lock_guard g(mu);
    if (saved && cache.empty()) cache = *saved;
    return saved;
  }
  long long load_interval_sec() override { return interval_sec; }
  long long load_mouse_idle_cycles() override { return mouse_idle_cycles; }
  std::optional<std::vector<long long>> load_selected_monitor_indices() override {
    return selection;
  }
  std::string load_prompt() override { return prompt; }
  std::string load_ark_model() override { return model; }
  std::string load_ark_api_key() override { return api_key; }

  void set_cloud(Json doc) {
    std::lock_guard g(mu);
    cloud_doc = std::move(doc);
  }
  int refresh_count() const {
    std::lock_guard g(mu);
    return refreshes;
  }

  mutable std::mutex mu;
  Json cloud_doc = Json::object();  // empty: the cloud answers nothing usable
  std::deque<Json> scripted;
  Json cache = Json::object();
  std::optional<Json> saved;  // the document kept on disk from an earlier run
  int refreshes = 0;
  long long interval_sec = 120;
  long long mouse_idle_cycles = 10;
  std::optional<std::vector<long long>> selection;
  std::string prompt = "local prompt";
  std::string model = "doubao-seed-2-0-mini-260215";
  std::string api_key = "local-key";
};

class FakeScreen : public ScreenSource {
 public:
  enum class Mode { Images, SelectionError, CaptureError, NotGranted };

  std::pair<int, int> get_cursor_pos() override {
    std::lock_guard g(mu);
    return cursor;
  }
  std::optional<std::pair<int, int>> cursor_position() override {
    std::lock_guard g(mu);
    if (cursor_hidden) return std::nullopt;
    return cursor;
  }
  std::optional<std::chrono::milliseconds> time_since_input() override {
    std::lock_guard g(mu);
    return since_input;
  }
  void set_since_input(std::optional<std::chrono::milliseconds> v) {
    std::lock_guard g(mu);
    since_input = v;
  }
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected) override {
    std::unique_lock lock(mu);
    ++captures;
    selections.push_back(selected);
    in_capture = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !gate_closed; });
    in_capture = false;
    if (mode == Mode::SelectionError) throw SelectionError("未选择任何显示器");
    if (mode == Mode::CaptureError) throw std::runtime_error("grab failed");
    if (mode == Mode::NotGranted) throw CapturePermissionError("等待屏幕录制授权");
    return images;
  }
  std::string capture_notice() override {
    std::lock_guard g(mu);
    return notice;
  }

  static std::vector<CapturedMonitorImage> monitors(int n) {
    std::vector<CapturedMonitorImage> out;
    for (int i = 0; i < n; ++i) {
      out.emplace_back(std::string("PNG") + char('0' + i), i, 1920, 1080, i == 0, "");
    }
    return out;
  }

  void move_to(int x, int y) {
    std::lock_guard g(mu);
    cursor = {x, y};
  }
  void close_gate() {
    std::lock_guard g(mu);
    gate_closed = true;
  }
  void open_gate() {
    {
      std::lock_guard g(mu);
      gate_closed = false;
    }
    cv.notify_all();
  }
  bool wait_in_capture() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return in_capture; });
  }
  int capture_count() const {
    std::lock_guard g(mu);
    return captures;
  }

  mutable std::mutex mu;
  std::condition_variable cv;
  std::pair<int, int> cursor{100, 200};
  std::string notice;
  bool cursor_hidden = false;  // a Wayland session: no program may read the pointer
  std::optional<std::chrono::milliseconds> since_input;  // the system cannot tell
  Mode mode = Mode::Images;
  std::vector<CapturedMonitorImage> images = monitors(1);
  std::vector<std::optional<std::vector<long long>>> selections;
  int captures = 0;
  bool gate_closed = false;
  bool in_capture = false;
};

class FakeVision : public VisionClient {
 public:
  struct Call {
    std::vector<std::string> urls;
    std::string prompt, model;
    std::vector<std::string> labels;
    std::string api_key;
  };
  static ModelCallResult answer(const std::string& text) {
    ModelCallResult r;
    r.http_status = 200;
    r.response = Json{{"output_text", text}, {"usage", {{"total_tokens", 7}}}};
    return r;
  }

  ModelCallResult call_ark_analyze(const std::vector<std::string>& urls, const std::string& prompt,
                                   const std::string& model, const std::vector<std::string>& labels,
                                   const std::string& api_key) override {
    std::lock_guard g(mu);
    image_calls.push_back({urls, prompt, model, labels, api_key});
    return image_result;
  }
  ModelCallResult call_ark_analyze_text(const std::string& prompt, const std::string& model,
                                        const std::string& api_key) override {
    std::lock_guard g(mu);
    text_calls.push_back({{}, prompt, model, {}, api_key});
    return text_result;
  }

  mutable std::mutex mu;
  ModelCallResult image_result = answer("用户正在编写代码");
  ModelCallResult text_result = answer("今天主要在写代码。");
  std::vector<Call> image_calls;
  std::vector<Call> text_calls;
};

class FakeProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override {
    return ProcessResult{};
  }
  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    std::lock_guard g(mu);
    spawned.push_back(argv);
    if (fail) {
      if (error) *error = "No such file or directory";
      return false;
    }
    return true;
  }
  std::mutex mu;
  bool fail = false;
  std::vector<std::vector<std::string>> spawned;
};

}  // namespace kestrel::test
