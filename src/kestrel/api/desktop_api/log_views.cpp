/*
 * Turns log rows fetched by the caller into the JSON the page shows: a Monday-to-Sunday month grid
 * built from per-day counts, a newest-first day timeline with neighbouring-day links, and a
 * single-record view for cloud rows, local entries or errors. Hand-written parsers accept only
 * YYYY-M[M] and YYYY-M[M]-D[D] text. day_text and month_text write the zero-padded keys that the
 * count lookups and navigation links share. Non-object rows and missing or oddly typed members
 * fall back to empty text or fixed placeholders.
 */
#include "kestrel/api/desktop_api/log_views.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/logs/json_view.h"
#include "kestrel/models/logs/markdown.h"
#include "kestrel/models/logs/recorded_at.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {

using namespace std::chrono;

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads 1..max_digits ASCII digits at text[pos]; advances pos.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t min_digits,
                               size_t max_digits) {
  size_t start = pos;
  int value = 0;
  // Stops at max_digits or the first non-digit. With the 4- and 2-digit limits used here, the
  // value is at most 9999, well inside int.
  while (pos < text.size() && pos - start < max_digits && is_ascii_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // pos has already moved past the digits read even on failure; callers then drop the whole parse.
  if (pos - start < min_digits) return std::nullopt;
  return value;
}

bool read_char(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "YYYY-M[M]" at the start of text; pos ends after the month.
std::optional<year_month> read_year_month(std::string_view text, size_t& pos) {
  auto y = read_number(text, pos, 4, 4);
  // The year must be exactly four digits, not 0000, and followed by '-'. "20245-1" fails because
  // the fifth character is not '-'.
  if (!y || *y < 1 || !read_char(text, pos, '-')) return std::nullopt;
  auto m = read_number(text, pos, 1, 2);
  // Only months 1 to 12 pass, so "2024-13" and "2024-00" are rejected. "2024-012" stops after "01"
  // and leaves the rest to the caller.
  if (!m || *m < 1 || *m > 12) return std::nullopt;
  return year{*y} / month{static_cast<unsigned>(*m)};
}

// The text of a row member for display: text as it is, other values as JSON, and
// `fallback` for a missing, null, false, zero or empty value.
std::string shown_text(const Json& row, const char* key, const std::string& fallback) {
  if (!row.is_object()) return fallback;
  auto it = row.find(key);
  if (it == row.end() || !json_truthy(*it)) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return dump_compact(*it);
}

Json record_view(std::string id, std::string display_time, std::string file_name, std::string model,
                 std::string trigger, bool manual_capture, std::string api_error,
                 std::string analysis_html, std::string raw_json) {
  // The manual-capture flag is shown as the text 是 or 否 rather than as a boolean.
  return Json{{"id", std::move(id)},
              {"display_time", std::move(display_time)},
              {"file_name", std::move(file_name)},
              {"model", std::move(model)},
              {"trigger", std::move(trigger)},
              {"manual_capture", manual_capture ? "是" : "否"},
              {"api_error", std::move(api_error)},
              {"analysis_html", std::move(analysis_html)},
              {"raw_json", std::move(raw_json)}};
}

std::string recorded_at_text(const Json& row) {
  if (!row.is_object()) return "";
  auto it = row.find("recorded_at");
  // Only string values count. A numeric or missing recorded_at gives empty text, so such rows get
  // no calendar day and sort last in a day view.
  if (it == row.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::optional<year_month> parse_month_text(std::string_view text) {
  size_t pos = 0;
  auto ym = read_year_month(text, pos);
  // The whole text must be the month: "2024-03" and "2024-3" parse, but "2024-03-01" does not
  // because pos stops at 7.
  if (!ym || pos != text.size()) return std::nullopt;
  return ym;
}

std::optional<year_month_day> parse_day_text(std::string_view text) {
  size_t pos = 0;
  auto ym = read_year_month(text, pos);
  if (!ym || !read_char(text, pos, '-')) return std::nullopt;
  auto d = read_number(text, pos, 1, 2);
  if (!d || pos != text.size()) return std::nullopt;
  year_month_day ymd = *ym / day{static_cast<unsigned>(*d)};
  // Rejects days the month lacks: "2023-02-29" fails, while "2024-02-29" passes.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string month_text(year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()),
                static_cast<unsigned>(ym.month()));
  return buf;
}

std::string day_text(year_month_day ymd) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

year_month_day local_today(Clock::WallTime now) {
  // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 2 is March
  // 2024.
  std::tm tm = local_tm(now);
  return year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
         day{static_cast<unsigned>(tm.tm_mday)};
}

std::pair<std::string, std::string> calendar_fetch_range(year_month ym) {
  auto [next_year, next_month] =
      add_month(static_cast<int>(ym.year()), static_cast<int>(unsigned(ym.month())), 1);
  year_month next = year{static_cast<int>(next_year)} / month{static_cast<unsigned>(next_month)};
  // Both ends are first days: 2024-03 gives 2024-03-01 and 2024-04-01, so the fetch also takes in
  // the next month's first day.
  return {day_text(ym / day{1}), day_text(next / day{1})};
}

void LogDayCounts::add(const std::vector<Json>& page) {
  for (const auto& row : page) {
    // rows counts every row, dated or not, and becomes summary_count. Only rows with recorded_at
    // text add to a bucket, keyed by cut_code_points(recorded, 10), which calendar_from_counts
    // looks up with day_text's YYYY-MM-DD keys.
    ++rows;
    std::string recorded = recorded_at_text(row);
    if (recorded.empty()) continue;
    ++per_date[cut_code_points(recorded, 10)];
  }
}

Json build_log_calendar(year_month ym, const std::vector<Json>& rows, const std::string& log_dir) {
  LogDayCounts counts;
  counts.add(rows);
  return calendar_from_counts(ym, counts, log_dir);
}

Json calendar_from_counts(year_month ym, const LogDayCounts& day_counts,
                          const std::string& log_dir) {
  const std::map<std::string, long long>& counts = day_counts.per_date;

  const int y = static_cast<int>(ym.year());
  const int m = static_cast<int>(unsigned(ym.month()));
  // Weeks run Monday to Sunday: from the Monday on or before the first to the Sunday on
  // or after the last day of the month.
  const sys_days first{ym / day{1}};
  const sys_days last{ym / std::chrono::last};
  // chrono weekday subtraction wraps into 0 to 6 days. A month starting on Wednesday starts the
  // grid 2 days earlier; one starting on Sunday starts it 6 days earlier.
  const sys_days start = first - (weekday{first} - Monday);
  // Likewise, a month ending on Friday runs on 2 days to Sunday, so the grid holds whole weeks:
  // 28, 35 or 42 items.
  const sys_days end = last + (Sunday - weekday{last});
  Json items = Json::array();
  for (sys_days d = start; d <= end; d += days{1}) {
    year_month_day ymd{d};
    const bool in_month = ymd.year() == ym.year() && ymd.month() == ym.month();
    std::string date = day_text(ymd);
    long long count = 0;
    // Days of the neighbouring months get count 0 even when counts holds rows for them.
    if (in_month) {
      auto it = counts.find(date);
      if (it != counts.end()) count = it->second;
    }
    items.push_back(Json{{"date", date},
                         {"day", static_cast<unsigned>(ymd.day())},
                         {"in_month", in_month},
                         {"count", count}});
  }

  auto [prev_y, prev_m] = add_month(y, m, -1);
  auto [next_y, next_m] = add_month(y, m, 1);
  const std::string shown = month_text(ym);
  // covered_day_count is the number of distinct date keys. These can include keys outside the
  // shown month, such as the next month's first day that the fetch range takes in.
  return Json{
      {"title", shown + " 日历"},
      {"log_dir", log_dir},
      {"month", shown},
      {"year", y},
      {"month_num", m},
      {"prev_month",
       month_text(year{static_cast<int>(prev_y)} / month{static_cast<unsigned>(prev_m)})},
      {"next_month",
       month_text(year{static_cast<int>(next_y)} / month{static_cast<unsigned>(next_m)})},
      {"summary_count", day_counts.rows},
      {"covered_day_count", counts.size()},
      {"days", std::move(items)},
  };
}

std::pair<std::string, std::string> display_times(const Json& recorded_at) {
  // A parsed time is shown in local time in both forms. Otherwise the raw text, or compact JSON
  // for other non-null values, fills both, and null gives two empty strings.
  if (auto t = parse_recorded_at(recorded_at)) {
    const std::tm tm = local_tm_of(*t);
    char date_time[64];
    char time[16];
    std::strftime(date_time, sizeof date_time, "%Y-%m-%d %H:%M:%S", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    return {date_time, time};
  }
  std::string raw;
  if (recorded_at.is_string()) {
    raw = recorded_at.get<std::string>();
  } else if (!recorded_at.is_null()) {
    raw = dump_compact(recorded_at);
  }
  return {raw, raw};
}

std::string row_id_text(const Json& row) {
  if (!row.is_object()) return "";
  auto it = row.find("id");
  // Null or missing ids give empty text, and numbers give their JSON text, so 42 becomes "42".
  // This text is what LogRowCache keys rows by and what get_log_entry compares.
  if (it == row.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return dump_compact(*it);
}

Json build_log_day(const std::string& day_key, std::vector<Json> rows, year_month_day today,
                   const std::string& log_dir) {
  // Compares recorded_at as text, which puts the newest first when the texts share one sortable
  // layout. stable_sort keeps the fetch order for ties and for rows without text, which sort last.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return recorded_at_text(a) > recorded_at_text(b);
  });
  // An unparsable day_key falls back to today for the links and month, while title and day keep
  // the text sent. "2024-03-01" links to 2024-02-29 and 2024-03-02.
  const year_month_day current = parse_day_text(day_key).value_or(today);
  const sys_days current_days{current};

  Json entries = Json::array();
  for (const auto& row : rows) {
    Json recorded = row.is_object() ? row.value("recorded_at", Json()) : Json();
    auto [display, time] = display_times(recorded);
    std::string id = row_id_text(row);
    entries.push_back(Json{{"id", id},
                           {"display_time", std::move(display)},
                           {"time", std::move(time)},
                           {"file_name", "log_" + id}});
  }
  return Json{
      {"title", day_key + " 时间轴"},
      {"log_dir", log_dir},
      {"day", day_key},
      {"count", entries.size()},
      {"prev_day", day_text(year_month_day{current_days - days{1}})},
      {"next_day", day_text(year_month_day{current_days + days{1}})},
      {"month", month_text(current.year() / current.month())},
      {"entries", std::move(entries)},
  };
}

Json format_cloud_log_entry(const Json& row) {
  const std::string id = row_id_text(row);
  Json recorded = row.is_object() ? row.value("recorded_at", Json()) : Json();
  const std::string analysis = shown_text(row, "analysis", "");
  // Null members are left out of the raw JSON shown; all other members are copied as they are.
  Json shown = Json::object();
  if (row.is_object()) {
    for (const auto& [key, value] : row.items()) {
      if (!value.is_null()) shown[key] = value;
    }
  }
  const bool manual = row.is_object() && json_truthy(row.value("manual_capture", Json()));
  return record_view(id, display_times(recorded).first, "cloud_log_" + id,
                     shown_text(row, "model", "无"), shown_text(row, "capture_trigger", "未知"),
                     manual, shown_text(row, "api_error", ""),
                     analysis.empty() ? "<p>（无分析内容）</p>" : render_markdown(analysis),
                     dump_pretty(compact_json_for_view(shown)));
}

Json format_local_log_entry(const LogEntry& entry, const std::string& raw_json) {
  // Empty model and trigger get the same placeholders the cloud view uses.
  return record_view(entry.id, entry.display_time, entry.path.filename().string(),
                     entry.model.empty() ? "无" : entry.model,
                     entry.trigger.empty() ? "未知" : entry.trigger, entry.manual_capture,
                     entry.api_error, render_markdown(entry.analysis), raw_json);
}

Json log_entry_error_view(const std::string& id, const std::string& analysis_html,
                          const std::string& raw_json, const std::string& api_error) {
  // Same record shape as a real entry, but with no time or file name, so the page renders errors
  // through the same fields.
  return record_view(id, "", "", "无", "未知", false, api_error, analysis_html, raw_json);
}

}  // namespace kestrel
