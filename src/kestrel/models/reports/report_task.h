#pragma once
// One work report: created and saved at once, filled in by a worker, saved again with
// its outcome. The cloud keeps the reports; this program keeps none.
#include <optional>
#include <string>

#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

// Reports are always written by the largest model, whatever analysis model is set.
inline constexpr const char* REPORT_MODEL = "doubao-seed-2-0-pro-260215";

struct ReportTask {
  std::string id;
  std::string status = "pending";  // pending, running, completed, failed
  std::string report_type = "daily";
  std::string title;
  std::string start_date;
  std::string end_date;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> content;
  std::optional<std::string> error;
  long long logs_count = 0;
  long long token_used = 0;
  std::optional<std::string> system_prompt;
  std::string model = REPORT_MODEL;
  std::optional<long long> api_http_status;
  std::optional<std::string> raw_response;
  std::string device_id;

  // Every field under its own name, in declaration order.
  Json to_dict() const;
  // From a cloud record: missing members take their defaults, null stays null where
  // the field may be null; a member of the wrong type counts as missing.
  static ReportTask from_dict(const Json& data);
};

// "日报", "周报", "月报"; any other type "报告".
std::string report_type_label(std::string_view report_type);

// "report_" + local YYYYMMDDHHMMSS + "_" + 8 hex digits from a secure random source.
std::string make_report_id(Clock::WallTime now);

}  // namespace kestrel
