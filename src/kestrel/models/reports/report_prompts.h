#pragma once
// Turning the cloud's activity records into the model prompt of a report: filtering
// and per-day sampling, the records text, a few statistics, the header and prompts.
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/util/json.h"

namespace kestrel {

inline constexpr size_t MAX_LOGS_TEXT_LEN = 256000;
inline constexpr size_t REPORT_MAX_PER_DAY = 30;

// The instruction that frames every report when the cloud gives none (42 lines).
extern const std::string_view DEFAULT_REPORT_SYSTEM_PROMPT;

// Keeps object records that were analysed (llm_skipped false, analysis not blank),
// groups them by day (first 10 characters of recorded_at, else "未知日期"), days in
// ascending order, each day by recorded_at; a day with more than max_per_day records
// is thinned to exactly max_per_day evenly spread picks, first and last included.
std::vector<Json> compress_logs(const std::vector<Json>& logs,
                                size_t max_per_day = REPORT_MAX_PER_DAY);
// Positions kept from a day of n records (ascending).
std::vector<size_t> sample_positions(size_t n, size_t max_per_day = REPORT_MAX_PER_DAY);

// One "{time} - {analysis}" line per record.
std::string build_logs_text(const std::vector<Json>& logs);
// Cuts the text to MAX_LOGS_TEXT_LEN code points with a note; true when it did.
bool truncate_logs_text(std::string& text);

struct ReportFeatures {
  long long days = 0;
  double avg_per_day = 0;  // already rounded to one decimal
  std::string max_day;
  long long max_count = 0;
  std::string min_day;
  long long min_count = 0;
  std::string peak_hours = "无";
  double idle_seconds_total = 0;
  long long idle_sessions_total = 0;

  // "2.2", "30.0"; "0" when there were no records.
  std::string avg_per_day_text() const;
};

ReportFeatures analyze_logs_features(const std::vector<Json>& logs);

// Round to one decimal, an exact half (on the double's exact value) going to even.
double round1_half_even(double value);
// Written with exactly one decimal.
std::string one_decimal(double value);
// "59.0 分钟" / "1.0 小时" for the idle line.
std::string format_idle_duration(double seconds);

// "# {name}工作总结{label}（{start} ~ {end}）" and an optional position/department line.
std::string build_report_header(const Json& user_config, std::string_view report_type,
                                std::string_view start_date, std::string_view end_date);

std::string build_user_prompt(std::string_view report_type, std::string_view start_date,
                              std::string_view end_date, size_t record_count,
                              std::string_view logs_text, const ReportFeatures& features);

}  // namespace kestrel
