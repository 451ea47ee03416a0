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

// Every field may be null in a cloud record, and a null is kept as null (the page tells
// "not set" from an empty text or a zero); a task this program creates fills them all.
struct ReportTask {
  std::optional<std::string> id = "";
  std::optional<std::string> status = "pending";  // pending, running, completed, failed
  std::optional<std::string> report_type = "daily";
  std::optional<std::string> title = "";
  std::optional<std::string> start_date = "";
  std::optional<std::string> end_date = "";
  std::optional<std::string> created_at = "";
  std::optional<std::string> completed_at;
  std::optional<std::string> content;
  std::optional<std::string> error;
  std::optional<long long> logs_count = 0;
  std::optional<long long> token_used = 0;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model = REPORT_MODEL;
  std::optional<long long> api_http_status;
  std::optional<std::string> raw_response;
  std::optional<std::string> device_id = "";

  // Every field under its own name, in declaration order; null where unset.
  Json to_dict() const;
  // From a cloud record: missing members take their defaults and null ones stay null;
  // a member of the wrong type counts as missing.
  static ReportTask from_dict(const Json& data);
};

// The text of a field, empty when null.
inline const std::string& field_text(const std::optional<std::string>& field) {
  static const std::string empty;
  return field ? *field : empty;
}

// "日报", "周报", "月报"; any other type "报告".
std::string report_type_label(std::string_view report_type);

// "report_" + local YYYYMMDDHHMMSS + "_" + 8 hex digits from a secure random source.
std::string make_report_id(Clock::WallTime now);

}  // namespace kestrel
