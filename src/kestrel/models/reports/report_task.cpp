/*
 * Moves a ReportTask to and from a JSON object and supplies two small report helpers. to_dict
 * writes every field, turning an unset optional into JSON null. from_dict starts from a
 * default-constructed task and overwrites only the members the object holds, so absent members
 * keep their defaults while explicit nulls clear the field. report_type_label and make_report_id
 * do not depend on the task type.
 */
#include "kestrel/models/reports/report_task.h"

#include <cstdio>

#include "kestrel/native/digest.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/time.h"

namespace kestrel {

namespace {

Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json nullable(const std::optional<long long>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Leaves out untouched when the key is absent or holds neither a string nor null, so a number
// under a text key keeps the field's default.
void read_text(const Json& data, const char* key, std::optional<std::string>& out) {
  auto it = data.find(key);
  if (it == data.end()) return;
  if (it->is_string()) {
    out = it->get<std::string>();
  } else if (it->is_null()) {
    out.reset();
  }
}

// Numbers only (fractions truncated); one out of range counts as missing, and so takes
// the default.
void read_integer(const Json& data, const char* key, std::optional<long long>& out,
                  std::optional<long long> fallback) {
  auto it = data.find(key);
  if (it == data.end()) return;
  if (it->is_null()) {
    out.reset();
  } else {
    // Anything present that is not a number becomes the fallback: {"logs_count": "5"} gives 0, and
    // {"api_http_status": "500"} gives nullopt.
    out = it->is_number() ? to_int(*it) : std::nullopt;
    if (!out) out = fallback;
  }
}

}  // namespace

Json ReportTask::to_dict() const {
  Json d = Json::object();
  d["id"] = nullable(id);
  d["status"] = nullable(status);
  d["report_type"] = nullable(report_type);
  d["title"] = nullable(title);
  d["start_date"] = nullable(start_date);
  d["end_date"] = nullable(end_date);
  d["created_at"] = nullable(created_at);
  d["completed_at"] = nullable(completed_at);
  d["content"] = nullable(content);
  d["error"] = nullable(error);
  d["logs_count"] = nullable(logs_count);
  d["token_used"] = nullable(token_used);
  d["system_prompt"] = nullable(system_prompt);
  d["model"] = nullable(model);
  d["api_http_status"] = nullable(api_http_status);
  d["raw_response"] = nullable(raw_response);
  d["device_id"] = nullable(device_id);
  return d;
}

ReportTask ReportTask::from_dict(const Json& data) {
  ReportTask t;
  // An array, string or null input yields the same all-default task as an empty object.
  if (!data.is_object()) return t;
  read_text(data, "id", t.id);
  read_text(data, "status", t.status);
  read_text(data, "report_type", t.report_type);
  read_text(data, "title", t.title);
  read_text(data, "start_date", t.start_date);
  read_text(data, "end_date", t.end_date);
  read_text(data, "created_at", t.created_at);
  read_text(data, "completed_at", t.completed_at);
  read_text(data, "content", t.content);
  read_text(data, "error", t.error);
  read_integer(data, "logs_count", t.logs_count, 0);
  read_integer(data, "token_used", t.token_used, 0);
  read_text(data, "system_prompt", t.system_prompt);
  read_text(data, "model", t.model);
  read_integer(data, "api_http_status", t.api_http_status, std::nullopt);
  read_text(data, "raw_response", t.raw_response);
  read_text(data, "device_id", t.device_id);
  return t;
}

// Matches are exact and case-sensitive, so "Daily" falls through to "报告".
std::string report_type_label(std::string_view report_type) {
  if (report_type == "daily") return "日报";
  if (report_type == "weekly") return "周报";
  if (report_type == "monthly") return "月报";
  return "报告";
}

std::string make_report_id(Clock::WallTime now) {
  unsigned char bytes[4];
  if (!random_bytes(bytes, sizeof bytes)) {
    throw KestrelError("secure random source unavailable");
  }
  // Eight lowercase hex digits plus the terminator; bytes 0a ff 00 10 print as "0aff0010", since
  // %02x keeps leading zeros.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return "report_" + format_local(now, "%Y%m%d%H%M%S") + "_" + hex;
}

}  // namespace kestrel
