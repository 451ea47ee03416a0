#pragma once
// The log browsing views built from the cloud's log rows: the month calendar with a
// count per day, the day timeline and the single-record view. Pure functions over rows,
// so every calendar and time-zone case is tested without a service.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

struct LogEntry;

// "2026-03" or "2026-3" (four-digit year, month 1..12); anything else is nullopt.
std::optional<std::chrono::year_month> parse_month_text(std::string_view text);
// "2026-03-05" (month and day with or without a leading zero, a real date); else nullopt.
std::optional<std::chrono::year_month_day> parse_day_text(std::string_view text);
std::string month_text(std::chrono::year_month month);  // "2026-03"
std::string day_text(std::chrono::year_month_day day);  // "2026-03-05"
std::chrono::year_month_day local_today(Clock::WallTime now);

// First day of the month and first day of the month after, as the calendar's fetch range.
std::pair<std::string, std::string> calendar_fetch_range(std::chrono::year_month month);

// Rows counted per date as the calendar counts them: by the date written in recorded_at
// (no time-zone conversion); rows without such a text count in no date. Built page by
// page, so a month is counted without holding its rows.
struct LogDayCounts {
  std::map<std::string, long long> per_date;
  size_t rows = 0;  // every row seen, dated or not

  void add(const std::vector<Json>& page);
  bool operator==(const LogDayCounts&) const = default;
};

// The calendar result: Monday-to-Sunday weeks covering the month with the counted rows.
Json calendar_from_counts(std::chrono::year_month month, const LogDayCounts& counts,
                          const std::string& log_dir);
// The same over a list of rows.
Json build_log_calendar(std::chrono::year_month month, const std::vector<Json>& rows,
                        const std::string& log_dir);

// The day result: rows newest first, times shown in local time. `today` stands in for
// a day text that is not a date.
Json build_log_day(const std::string& day_key, std::vector<Json> rows,
                   std::chrono::year_month_day today, const std::string& log_dir);

// recorded_at of a row in local time as "YYYY-MM-DD HH:MM:SS" and "HH:MM:SS"; the raw
// text for both when it cannot be read.
std::pair<std::string, std::string> display_times(const Json& recorded_at);

// The record view of one cloud row.
Json format_cloud_log_entry(const Json& row);
// The record view of a legacy local activity file; `raw_json` is the file's view text.
Json format_local_log_entry(const LogEntry& entry, const std::string& raw_json);
// The record view shown when an id cannot be shown: the id and the three error texts.
Json log_entry_error_view(const std::string& id, const std::string& analysis_html,
                          const std::string& raw_json, const std::string& api_error);

// The id text of a row: a number in decimal, a text as it is, empty when absent.
std::string row_id_text(const Json& row);

}  // namespace kestrel
