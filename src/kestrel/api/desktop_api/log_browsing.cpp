// The month calendar, the day timeline and the single-record view, built from this
// computer's log rows in the cloud (legacy local files only as a fallback by id).
#include <algorithm>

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

bool all_ascii_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<Json> DesktopWebApi::fetch_cloud_logs(const std::optional<std::string>& start_date,
                                                  const std::optional<std::string>& end_date,
                                                  size_t limit) {
  std::vector<Json> rows;
  // Full pages reach the limit after this many calls; a service that sends short pages
  // gets no more calls than that either.
  const long long max_pages = static_cast<long long>((limit + kPageSize - 1) / kPageSize);
  try {
    for (long long page = 1; page <= max_pages; ++page) {
      Json filters = Json::object();
      if (start_date) filters["start_date"] = *start_date;
      if (end_date) filters["end_date"] = *end_date;
      filters["limit"] = kPageSize;
      filters["page"] = page;
      Json reply = deps_.cloud.get_logs(filters);
      if (!reply.is_object() || !json_truthy(reply.value("success", Json()))) break;
      auto data = reply.find("data");
      if (data == reply.end() || !data->is_array() || data->empty()) break;
      for (auto& row : *data) {
        // A row that is not an object has nothing the views could show.
        if (row.is_object()) rows.push_back(std::move(row));
      }
      const long long pages = to_int(reply.value("pages", Json(1))).value_or(1);
      if (page >= pages || rows.size() >= limit) break;
    }
  } catch (...) {
    // The rows of the pages that arrived are shown.
  }
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

Json DesktopWebApi::get_log_calendar(const std::string& month) {
  std::chrono::year_month shown = parse_month_text(month).value_or([&] {
    auto today = local_today(deps_.clock.now());
    return today.year() / today.month();
  }());
  auto [start, end] = calendar_fetch_range(shown);
  return build_log_calendar(shown, fetch_cloud_logs(start, end, 1000), log_dir_text());
}

Json DesktopWebApi::get_log_day(const std::string& day_key) {
  return build_log_day(day_key, fetch_cloud_logs(day_key, day_key, 1000),
                       local_today(deps_.clock.now()), log_dir_text());
}

Json DesktopWebApi::get_log_entry(const std::string& entry_id) {
  if (all_ascii_digits(entry_id)) {
    const size_t first = entry_id.find_first_not_of('0');
    if (first != std::string::npos) {
      const std::string wanted = entry_id.substr(first);
      try {
        for (const auto& row : fetch_cloud_logs(std::nullopt, std::nullopt, 10000)) {
          if (row_id_text(row) == wanted) return format_cloud_log_entry(row);
        }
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
