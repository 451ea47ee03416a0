#include "kestrel/api/desktop_api/log_views.h"

#include <gtest/gtest.h>

#include <ctime>

#include "kestrel/models/logs/markdown.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono;

// Sets the process's time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<test::ScopedEnv> env_;
};

Json row(Json id, Json recorded_at) {
  Json r = {{"id", std::move(id)}};
  if (!recorded_at.is_null()) r["recorded_at"] = std::move(recorded_at);
  return r;
}

TEST(LogViewsTest, MonthTextIsReadLeniently) {
  struct Case {
    const char* text;
    std::optional<year_month> month;
  };
  const Case cases[] = {
      {"2026-03", 2026y / March},   {"2026-3", 2026y / March}, {"2026-12", 2026y / December},
      {"", std::nullopt},           {"2026-13", std::nullopt}, {"2026-0", std::nullopt},
      {"2026-03-05", std::nullopt}, {"26-03", std::nullopt},   {" 2026-03", std::nullopt},
      {"2026-003", std::nullopt},   {"0000-01", std::nullopt}, {"2026/03", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_month_text(c.text), c.month);
  }
}

TEST(LogViewsTest, DayTextMustBeARealDate) {
  EXPECT_EQ(parse_day_text("2024-02-29"), 2024y / February / 29d);
  EXPECT_EQ(parse_day_text("2026-3-5"), 2026y / March / 5d);
  for (const char* bad : {"2026-02-29", "2026-03", "2026-03-05x", "today", "", "2026-04-31"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_day_text(bad).has_value());
  }
}

TEST(LogViewsTest, CalendarCoversWholeMondayToSundayWeeks) {
  struct Case {
    year_month month;
    size_t items;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {2027y / February, 28, "2027-02-01", "2027-02-28"},  // starts on a Monday, 28 days
      {2026y / March, 42, "2026-02-23", "2026-04-05"},     // 31 days from a Sunday
      {2026y / April, 35, "2026-03-30", "2026-05-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(month_text(c.month));
    Json cal = build_log_calendar(c.month, {}, "/logs");
    const Json& days = cal["days"];
    ASSERT_EQ(days.size(), c.items);
    EXPECT_EQ(days.front()["date"], c.first);
    EXPECT_EQ(days.back()["date"], c.last);
    for (size_t i = 0; i < days.size(); ++i) {
      auto date = parse_day_text(days[i]["date"].get<std::string>());
      ASSERT_TRUE(date.has_value());
      EXPECT_EQ(weekday{sys_days{*date}}.iso_encoding(), i % 7 + 1);
      EXPECT_EQ(days[i]["in_month"], date->year() / date->month() == c.month);
      EXPECT_EQ(days[i]["day"], static_cast<unsigned>(date->day()));
    }
  }
}

TEST(LogViewsTest, CalendarNamesAndNeighboursAcrossYearEnds) {
  Json dec = build_log_calendar(2026y / December, {}, "/logs");
  EXPECT_EQ(dec["title"], "2026-12 日历");
  EXPECT_EQ(dec["log_dir"], "/logs");
  EXPECT_EQ(dec["month"], "2026-12");
  EXPECT_EQ(dec["year"], 2026);
  EXPECT_EQ(dec["month_num"], 12);
  EXPECT_EQ(dec["prev_month"], "2026-11");
  EXPECT_EQ(dec["next_month"], "2027-01");
  EXPECT_EQ(calendar_fetch_range(2026y / December),
            std::make_pair(std::string("2026-12-01"), std::string("2027-01-01")));

  Json jan = build_log_calendar(2026y / January, {}, "/logs");
  EXPECT_EQ(jan["prev_month"], "2025-12");
  EXPECT_EQ(jan["next_month"], "2026-02");
}

TEST(LogViewsTest, CalendarCountsTheDateAsRecordedInAnyTimeZone) {
  ScopedTimeZone zone("America/New_York");
  std::vector<Json> rows = {
      row(1, "2026-03-31T23:30:00.000+08:00"),  // New York: still the 31st, but earlier
      row(2, "2026-03-31T08:00:00+08:00"),
      row(3, "2026-03-05T10:00:00Z"),
      row(4, "2026-04-01T00:10:00+08:00"),  // first day of the next month, in the range
      row(5, nullptr),
      row(6, ""),
      Json{{"id", 7}, {"recorded_at", 20260301}},
  };
  Json cal = build_log_calendar(2026y / March, rows, "/logs");
  EXPECT_EQ(cal["summary_count"], 7);
  EXPECT_EQ(cal["covered_day_count"], 3);
  long long in_month_total = 0;
  for (const auto& item : cal["days"]) {
    const std::string date = item["date"];
    const long long expected = date == "2026-03-31" ? 2 : date == "2026-03-05" ? 1 : 0;
    EXPECT_EQ(item["count"], expected) << date;
    in_month_total += item["count"].get<long long>();
  }
  EXPECT_EQ(in_month_total, 3);
}

TEST(LogViewsTest, DayViewSortsNewestFirstAndShowsLocalTime) {
  ScopedTimeZone zone("America/New_York");
  std::vector<Json> rows = {
      row(10, "2026-03-31T09:00:00+08:00"),
      row(11, nullptr),
      row(12, "2026-03-31T23:30:00.250+08:00"),
      row(13, "2026-03-31T10:00:00Z"),
      row("14", "yesterday at noon"),
      Json{{"recorded_at", "2026-03-31 12:00:00"}},  // no id, no zone: local time
  };
  Json day = build_log_day("2026-03-31", rows, 2026y / January / 1d, "/logs");
  EXPECT_EQ(day["title"], "2026-03-31 时间轴");
  EXPECT_EQ(day["day"], "2026-03-31");
  EXPECT_EQ(day["count"], 6);
  EXPECT_EQ(day["prev_day"], "2026-03-30");
  EXPECT_EQ(day["next_day"], "2026-04-01");
  EXPECT_EQ(day["month"], "2026-03");

  const Json expected = Json::parse(R"([
    {"id": "14", "display_time": "yesterday at noon", "time": "yesterday at noon", "file_name": "log_14"},
    {"id": "12", "display_time": "2026-03-31 11:30:00", "time": "11:30:00", "file_name": "log_12"},
    {"id": "13", "display_time": "2026-03-31 06:00:00", "time": "06:00:00", "file_name": "log_13"},
    {"id": "10", "display_time": "2026-03-30 21:00:00", "time": "21:00:00", "file_name": "log_10"},
    {"id": "", "display_time": "2026-03-31 12:00:00", "time": "12:00:00", "file_name": "log_"},
    {"id": "11", "display_time": "", "time": "", "file_name": "log_11"}
  ])");
  EXPECT_EQ(day["entries"], expected);
}

TEST(LogViewsTest, DayViewNeighboursFallBackToToday) {
  struct Case {
    const char* key;
    const char* prev;
    const char* next;
    const char* month;
  };
  const Case cases[] = {
      {"2024-12-31", "2024-12-30", "2025-01-01", "2024-12"},
      {"2024-03-01", "2024-02-29", "2024-03-02", "2024-03"},
      {"not a date", "2026-07-14", "2026-07-16", "2026-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Json day = build_log_day(c.key, {}, 2026y / July / 15d, "/logs");
    EXPECT_EQ(day["day"], c.key);
    EXPECT_EQ(day["prev_day"], c.prev);
    EXPECT_EQ(day["next_day"], c.next);
    EXPECT_EQ(day["month"], c.month);
    EXPECT_EQ(day["entries"], Json::array());
  }
}

TEST(LogViewsTest, CloudRowViewDropsNullFieldsAndNamesMissingValues) {
  Json r = Json::parse(R"({"id": 42, "recorded_at": "2026-03-05T10:20:30+08:00",
      "model": null, "capture_trigger": "", "manual_capture": 1, "analysis": "**忙** 写代码",
      "api_error": null, "device_id": "d1"})");
  Json view = format_cloud_log_entry(r);
  EXPECT_EQ(view["id"], "42");
  EXPECT_EQ(view["display_time"], "2026-03-05 10:20:30");
  EXPECT_EQ(view["file_name"], "cloud_log_42");
  EXPECT_EQ(view["model"], "无");
  EXPECT_EQ(view["trigger"], "未知");
  EXPECT_EQ(view["manual_capture"], "是");
  EXPECT_EQ(view["api_error"], "");
  EXPECT_EQ(view["analysis_html"], render_markdown("**忙** 写代码"));
  EXPECT_EQ(view["raw_json"],
            "{\n  \"id\": 42,\n  \"recorded_at\": \"2026-03-05T10:20:30+08:00\",\n"
            "  \"capture_trigger\": \"\",\n  \"manual_capture\": 1,\n"
            "  \"analysis\": \"**忙** 写代码\",\n  \"device_id\": \"d1\"\n}");

  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "display_time", "file_name", "model", "trigger",
                                      "manual_capture", "api_error", "analysis_html", "raw_json"}));
}

TEST(LogViewsTest, CloudRowManualFlagAndEmptyAnalysis) {
  struct Case {
    Json flag;
    const char* shown;
  };
  const Case cases[] = {{1, "是"},     {0, "否"},     {Json(), "否"}, {true, "是"},
                        {false, "否"}, {"yes", "是"}, {"", "否"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.dump());
    Json r = {{"id", "7"}, {"analysis", ""}, {"model", "m"}, {"capture_trigger", "web_button"}};
    if (!c.flag.is_null()) r["manual_capture"] = c.flag;
    Json view = format_cloud_log_entry(r);
    EXPECT_EQ(view["manual_capture"], c.shown);
    EXPECT_EQ(view["analysis_html"], "<p>（无分析内容）</p>");
    EXPECT_EQ(view["model"], "m");
    EXPECT_EQ(view["trigger"], "web_button");
  }
}

}  // namespace
}  // namespace kestrel
