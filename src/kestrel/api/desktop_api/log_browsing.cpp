// The month calendar, the day timeline and the single-record view, built from this
// computer's log rows in the cloud (legacy local files only as a fallback by id).
#include <algorithm>
#include <functional>

#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/api/desktop_api/log_views.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/logs/json_view.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"

namespace kestrel {

namespace {

constexpr long long kPageSize = 100;
// A service that keeps announcing further pages is stopped here, far above any real
// range (a month at the shortest capture interval is under 270,000 rows).
constexpr long long kMaxPages = 5000;

bool all_ascii_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pages through this computer's rows, 100 at a time, handing each page's object rows to
// `take` until the reply's page count, an empty page, `max_rows` rows, or `take`
// answering false. Returns false when a call failed or was refused: the pages before it
// were handed over, but the range was not seen whole.
bool page_cloud_logs(CloudAPI& cloud, const std::optional<std::string>& start_date,
                     const std::optional<std::string>& end_date, size_t max_rows,
                     const std::function<bool(std::vector<Json>&)>& take) {
  // Full pages reach the limit after this many calls; a service that sends short pages
  // gets no more calls than that either.
  const size_t needed = max_rows / kPageSize + (max_rows % kPageSize != 0);
  const long long max_pages = std::min<size_t>(needed, kMaxPages);
  size_t seen = 0;
  try {
    for (long long page = 1; page <= max_pages; ++page) {
      Json filters = Json::object();
      if (start_date) filters["start_date"] = *start_date;
      if (end_date) filters["end_date"] = *end_date;
      filters["limit"] = kPageSize;
      filters["page"] = page;
      Json reply = cloud.get_logs(filters);
      if (!reply.is_object() || !json_truthy(reply.value("success", Json()))) return false;
      auto data = reply.find("data");
      if (data == reply.end() || !data->is_array() || data->empty()) return true;
      std::vector<Json> rows;
      rows.reserve(data->size());
      for (auto& row : *data) {
        // A row that is not an object has nothing the views could show.
        if (row.is_object() && seen < max_rows) {
          rows.push_back(std::move(row));
          ++seen;
        }
      }
      if (!take(rows)) return true;
      const long long pages = to_int(reply.value("pages", Json(1))).value_or(1);
      if (page >= pages || seen >= max_rows) return true;
    }
  } catch (...) {
    // The pages that arrived have been handed over.
    return false;
  }
  return true;
}

}  // namespace

std::vector<Json> DesktopWebApi::fetch_cloud_logs(const std::optional<std::string>& start_date,
                                                  const std::optional<std::string>& end_date,
                                                  size_t limit) {
  std::vector<Json> rows;
  page_cloud_logs(deps_.cloud, start_date, end_date, limit, [&rows](std::vector<Json>& page) {
    for (auto& row : page) rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

std::optional<LogRowCache::Ticket> DesktopWebApi::log_session() {
  const std::optional<std::string> phone = deps_.cloud.user_phone();
  if (!phone) return std::nullopt;
  return log_cache_.enter(*phone + '\n' + deps_.cloud.device_id());
}

Json DesktopWebApi::get_log_calendar(const std::string& month) {
  const auto today = local_today(deps_.clock.now());
  const std::chrono::year_month shown =
      parse_month_text(month).value_or(today.year() / today.month());
  auto [start, end] = calendar_fetch_range(shown);
  // A month whose whole range, the first day of the next month included, lies before
  // today gets no more rows: its counts are kept for the session. The current month is
  // always counted afresh.
  const auto next_first = (shown + std::chrono::months{1}) / std::chrono::day{1};
  const bool past = std::chrono::sys_days{next_first} < std::chrono::sys_days{today};
  const std::optional<LogRowCache::Ticket> ticket = log_session();
  if (past && ticket) {
    if (auto kept = log_cache_.month(*ticket, shown)) {
      return calendar_from_counts(shown, *kept, log_dir_text());
    }
  }
  LogDayCounts counts;
  const bool whole = page_cloud_logs(deps_.cloud, start, end, kAllLogRows, [&counts](auto& page) {
    counts.add(page);
    return true;
  });
  if (past && ticket && whole) log_cache_.keep_month(*ticket, shown, counts);
  return calendar_from_counts(shown, counts, log_dir_text());
}

Json DesktopWebApi::get_log_day(const std::string& day_key) {
  const std::optional<LogRowCache::Ticket> ticket = log_session();
  std::vector<Json> rows = fetch_cloud_logs(day_key, day_key, kAllLogRows);
  if (ticket) log_cache_.keep_day(*ticket, day_key, rows);
  return build_log_day(day_key, std::move(rows), local_today(deps_.clock.now()), log_dir_text());
}

Json DesktopWebApi::get_log_entry(const std::string& entry_id) {
  if (all_ascii_digits(entry_id)) {
    const size_t first = entry_id.find_first_not_of('0');
    if (first != std::string::npos) {
      const std::string wanted = entry_id.substr(first);
      try {
        // A record is usually opened from a day view of this session.
        if (const auto ticket = log_session()) {
          if (auto row = log_cache_.find_row(*ticket, wanted)) return format_cloud_log_entry(*row);
        }
        // Otherwise the newest 10,000 rows are searched, page by page until it turns up.
        std::optional<Json> found;
        page_cloud_logs(deps_.cloud, std::nullopt, std::nullopt, kEntrySearchRows,
                        [&](std::vector<Json>& page) {
                          for (auto& row : page) {
                            if (row_id_text(row) == wanted) {
                              found = std::move(row);
                              return false;
                            }
                          }
                          return true;
                        });
        if (found) return format_cloud_log_entry(*found);
      } catch (...) {
        // Not shown from the cloud: try the local files.
      }
    }
  }

  std::optional<LogEntry> entry;
  try {
    entry = load_log_entry_by_id(entry_id, candidate_log_dirs(deps_.paths.log_dir, deps_.home));
  } catch (const std::exception& e) {
    return log_entry_error_view(entry_id, "<p>读取这条日志失败。</p>", "读取失败：" + error_text(e),
                                std::string("读取失败：") + e.what());
  }
  if (!entry) return log_entry_error_view(entry_id, "<p>没有找到这条日志。</p>", "", "日志不存在");

  std::string raw_json;
  auto text = read_text_file(entry->path);
  std::optional<Json> value = text ? parse_json(*text) : std::nullopt;
  if (!text) {
    raw_json = "读取失败：无法读取文件 " + entry->path.string();
  } else if (!value) {
    raw_json = "读取失败：文件不是有效的 UTF-8 JSON";
  } else {
    raw_json = dump_pretty(compact_json_for_view(*value));
  }
  return format_local_log_entry(*entry, raw_json);
}

}  // namespace kestrel
