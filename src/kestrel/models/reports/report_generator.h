#pragma once
// Writing one report: fetch the period's records page by page, sample them, ask the
// model with a prompt built from them, prefix the header and save the outcome. Every
// step is announced through the status function; every state change is saved to the
// cloud, which is where the user interface follows the progress.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/backend/settings.h"
#include "kestrel/models/reports/report_task.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

using StatusFn = std::function<void(const std::string&)>;
// Queues work on the model-call pool; false when the pool no longer takes work.
using SubmitFn = std::function<bool(std::function<void()>)>;

// The calls of the cloud client and local identity that reports use.
class ReportCloud {
 public:
  virtual ~ReportCloud() = default;
  virtual Json get_user_logs(const std::string& start_date, const std::string& end_date,
                             long long limit, long long page) = 0;
  // Without a device filter: every device of the user.
  virtual Json get_idle_stats(const std::string& start_date, const std::string& end_date) = 0;
  virtual Json save_report(const Json& data) = 0;
  // The user's reports of every device, newest first; `status` empty means any.
  virtual Json get_reports(long long page, long long limit, const std::string& status) = 0;
  virtual Json get_report(const std::string& report_id) = 0;
  virtual Json delete_report(const std::string& report_id) = 0;
  virtual Json load_user_config() = 0;
  virtual std::string get_device_id() = 0;
};

struct ReportModelSettings {
  std::string endpoint;                           // ARK_ENDPOINT
  std::function<std::string()> system_prompt;     // the cloud's report prompt, may be empty
  std::function<std::string()> fallback_api_key;  // get_ark_api_key
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// The program's cloud client behind ReportCloud.
class CloudReportSource final : public ReportCloud {
 public:
  explicit CloudReportSource(CloudAPI& cloud) : cloud_(cloud) {}
  Json get_user_logs(const std::string& start_date, const std::string& end_date, long long limit,
                     long long page) override;
  Json get_idle_stats(const std::string& start_date, const std::string& end_date) override;
  Json save_report(const Json& data) override;
  Json get_reports(long long page, long long limit, const std::string& status) override;
  Json get_report(const std::string& report_id) override;
  Json delete_report(const std::string& report_id) override;
  Json load_user_config() override;
  std::string get_device_id() override;

 private:
  CloudAPI& cloud_;
};

// ARK_ENDPOINT, the cloud's report prompt, the local key store and the request time-out.
ReportModelSettings report_model_settings(Settings& settings, const AppPaths& paths);

// Outcome of the report model call; always every member, as documented per case.
struct ArkSummaryResult {
  long http_status = 0;              // 0 when no response came
  std::optional<std::string> text;   // only on success
  std::optional<std::string> error;  // only on failure
  long long tokens_used = 0;
  std::string model = REPORT_MODEL;
  std::optional<std::string> raw_response;  // null when no response came
};

inline constexpr const char* NO_LOGS_ERROR = "未找到该时间段的日志记录";
inline constexpr const char* INTERRUPTED_ERROR = "生成中断：应用已退出";
inline constexpr const char* MISSING_ARK_KEY_ERROR =
    "未配置方舟 API Key：请在管理后台配置云端统一 API Key，或设置环境变量 ARK_API_KEY";

class ReportGenerator {
 public:
  ReportGenerator(ReportCloud& cloud, HttpClient& http, Clock& clock, ReportModelSettings model);
  // Wired to the program's cloud client and settings.
  ReportGenerator(CloudAPI& cloud, Settings& settings, HttpClient& http, Clock& clock,
                  const AppPaths& paths);

  // Creates and saves a pending task, queues its generation through `submit` (the
  // recorder's model-call pool) and returns its id at once. The generator must outlive
  // the queued work.
  std::string submit_report_task(const std::string& start_date, const std::string& end_date,
                                 const std::string& report_type, const StatusFn& status,
                                 const std::string& api_key, const SubmitFn& submit);
  // Runs one generation to its end; the task always ends "completed" or "failed".
  void generate_report_task(ReportTask& task, const StatusFn& status, const std::string& api_key);

  // Every page of the period's records; stops at the first failure and keeps what came.
  std::vector<Json> fetch_all_user_logs(const std::string& start_date, const std::string& end_date,
                                        const StatusFn& status);
  ArkSummaryResult call_ark_summary(const std::string& user_prompt,
                                    const std::string& system_prompt, const std::string& api_key);

  // This computer's reports that an earlier run left "pending" or "running" (the program
  // quit or crashed before their generation ended) are saved as "failed" with
  // INTERRUPTED_ERROR; the reports this run has taken on are left alone. Answers how many
  // were marked; a listing that fails marks nothing (the next start tries again).
  size_t fail_interrupted_reports();

  // Errors are swallowed: the next save carries the state again.
  void save_report(const ReportTask& task);
  bool delete_report(const std::string& report_id);
  std::optional<ReportTask> get_report_by_id(const std::string& report_id);

 private:
  void run_generation(ReportTask& task, const StatusFn& status, const std::string& api_key);
  std::string now_text() const;
  bool created_in_this_run(const std::string& report_id);

  std::unique_ptr<ReportCloud> owned_cloud_;
  ReportCloud& cloud_;
  HttpClient& http_;
  Clock& clock_;
  ReportModelSettings model_;
  // Reports this run created: their state is this run's own business even after their
  // generation ended (a sweep that listed one as "running" must not overwrite its result).
  std::mutex run_ids_mu_;
  std::set<std::string> run_ids_;
};

// The request body of a report: the fixed model, thinking disabled, the system
// message (when not empty) before the user message.
Json build_report_request_body(const std::string& user_prompt, const std::string& system_prompt);

}  // namespace kestrel
