// The log calendar, the day timeline and the record view over the cloud's rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "desktop_api_rig.h"
#include "kestrel/api/desktop_api/api_error.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/models/logs/markdown.h"

namespace kestrel::test {
namespace {

Json record(const std::string& recorded_at, const std::string& analysis = "写代码") {
  return Json{{"recorded_at", recorded_at},
              {"analysis", analysis},
              {"model", "doubao-seed-2-0-mini-260215"},
              {"capture_trigger", "schedule"},
              {"manual_capture", 0},
              {"api_error", nullptr}};
}

long long count_on(const Json& calendar, const std::string& date) {
  for (const auto& day : calendar["days"]) {
    if (day["date"] == date) return day["count"];
  }
  return -1;
}

TEST(DesktopApiLogs, CalendarOfTheCurrentOrTheNamedMonth) {
  ApiRig rig;  // the clock stands on 2026-03-02
  rig.save_log(record("2026-03-01T08:00:00.000+08:00"));
  rig.save_log(record("2026-03-01T09:00:00.000+08:00"));
  rig.save_log(record("2026-03-31T23:30:00.000+08:00"));
  rig.save_log(record("2026-04-01T00:30:00.000+08:00"));  // first day of the next month
  rig.save_log(record("2026-02-27T10:00:00.000+08:00"));

  for (const Json& args :
       {Json::array(), Json::array({""}), Json::array({nullptr}), Json::array({"2026-13"}),
        Json::array({"2026-03-05"}), Json::array({"2026-3"})}) {
    SCOPED_TRACE(args.dump());
    Json cal = rig.call("get_log_calendar", args);
    EXPECT_EQ(cal["month"], "2026-03");
    EXPECT_EQ(cal["title"], "2026-03 日历");
    EXPECT_EQ(cal["days"].size(), 42u);
    EXPECT_EQ(count_on(cal, "2026-03-01"), 2);
    EXPECT_EQ(count_on(cal, "2026-03-31"), 1);
    EXPECT_EQ(count_on(cal, "2026-04-01"), 0);
    EXPECT_EQ(count_on(cal, "2026-02-27"), 0);
    EXPECT_EQ(cal["summary_count"], 4);
    EXPECT_EQ(cal["covered_day_count"], 3);
    EXPECT_EQ(cal["log_dir"], rig.paths().log_dir.string());
  }
  Json feb = rig.call("get_log_calendar", Json::array({"2026-02"}));
  // The range ends on the first day of the next month, and its rows are counted too.
  EXPECT_EQ(feb["summary_count"], 3);
  EXPECT_EQ(feb["covered_day_count"], 2);
  EXPECT_EQ(count_on(feb, "2026-02-27"), 1);
  EXPECT_EQ(count_on(feb, "2026-03-01"), 0);
  EXPECT_EQ(feb["prev_month"], "2026-01");
}

TEST(DesktopApiLogs, SignedOutViewsAreEmpty) {
  ApiRig rig({.signed_in = false});
  Json cal = rig.call("get_log_calendar", Json::array({"2026-03"}));
  EXPECT_EQ(cal["summary_count"], 0);
  EXPECT_EQ(cal["covered_day_count"], 0);
  for (const auto& day : cal["days"]) EXPECT_EQ(day["count"], 0);
  Json day = rig.call("get_log_day", Json::array({"2026-03-01"}));
  EXPECT_EQ(day["count"], 0);
  EXPECT_EQ(day["entries"], Json::array());
}

TEST(DesktopApiLogs, DayViewPagesThroughTheServiceNewestFirst) {
  ApiRig rig;
  // 230 rows: three pages of the service.
  for (int i = 0; i < 230; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-03-01T%02d:%02d:00.000+08:00", 8 + i / 60, i % 60);
    rig.save_log(record(stamp));
  }
  rig.save_log(record("2026-03-02T08:00:00.000+08:00"));
  Json day = rig.call("get_log_day", Json::array({"2026-03-01"}));
  EXPECT_EQ(day["title"], "2026-03-01 时间轴");
  EXPECT_EQ(day["count"], 230);
  EXPECT_EQ(day["prev_day"], "2026-02-28");
  EXPECT_EQ(day["next_day"], "2026-03-02");
  EXPECT_EQ(day["month"], "2026-03");
  ASSERT_EQ(day["entries"].size(), 230u);
  EXPECT_EQ(day["entries"][0]["display_time"], "2026-03-01 11:49:00");
  EXPECT_EQ(day["entries"][0]["time"], "11:49:00");
  EXPECT_EQ(day["entries"][229]["time"], "08:00:00");
  const std::string id = day["entries"][0]["id"];
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(day["entries"][0]["file_name"], "log_" + id);

  Json odd = rig.call("get_log_day", Json::array({"someday"}));
  EXPECT_EQ(odd["day"], "someday");
  EXPECT_EQ(odd["prev_day"], "2026-03-01");
  EXPECT_EQ(odd["next_day"], "2026-03-03");
  EXPECT_THROW(rig.call("get_log_day"), ApiCallError);
}

TEST(DesktopApiLogs, RecordViewFindsCloudRowsByIdWithLeadingZeros) {
  ApiRig rig;
  rig.save_log(record("2026-03-01T08:00:00.000+08:00", "**重点** 任务"));
  const std::string id = rig.call("get_log_day", Json::array({"2026-03-01"}))["entries"][0]["id"];

  for (const Json& arg : {Json(id), Json("000" + id), Json(std::stoll(id))}) {
    SCOPED_TRACE(arg.dump());
    Json view = rig.call("get_log_entry", Json::array({arg}));
    EXPECT_EQ(view["id"], id);
    EXPECT_EQ(view["file_name"], "cloud_log_" + id);
    EXPECT_EQ(view["display_time"], "2026-03-01 08:00:00");
    EXPECT_EQ(view["model"], "doubao-seed-2-0-mini-260215");
    EXPECT_EQ(view["trigger"], "schedule");
    EXPECT_EQ(view["manual_capture"], "否");
    EXPECT_EQ(view["analysis_html"], render_markdown("**重点** 任务"));
    Json raw = Json::parse(view["raw_json"].get<std::string>());
    EXPECT_FALSE(raw.contains("api_error")) << "null fields are left out";
    EXPECT_EQ(raw["device_id"], kBoundDevice);
    EXPECT_EQ(raw["user_phone"], kPhone);
  }
}

TEST(DesktopApiLogs, RecordViewSearchesEveryPageOfThisComputerOnly) {
  ApiRig rig;
  // 250 rows of this computer (three pages, the oldest on the last) and one of another.
  Json rows = Json::array();
  for (int i = 0; i < 250; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-02-%02dT%02d:%02d:00.000+08:00", 1 + i / 24, i % 24,
                  i % 60);
    rows.push_back(
        {{"user_phone", kPhone}, {"device_id", kBoundDevice}, {"recorded_at", stamp}, {"n", i}});
  }
  rows.push_back({{"user_phone", kPhone},
                  {"device_id", "device-other"},
                  {"recorded_at", "2026-03-01T08:00:00.000+08:00"}});
  const std::vector<long long> ids = rig.server().service().import_logs(rows);
  ASSERT_EQ(ids.size(), 251u);

  Json oldest = rig.call("get_log_entry", Json::array({std::to_string(ids[0])}));
  EXPECT_EQ(oldest["file_name"], "cloud_log_" + std::to_string(ids[0]));
  EXPECT_EQ(oldest["display_time"], "2026-02-01 00:00:00");
  EXPECT_EQ(Json::parse(oldest["raw_json"].get<std::string>())["n"], 0);

  Json foreign = rig.call("get_log_entry", Json::array({std::to_string(ids[250])}));
  EXPECT_EQ(foreign["api_error"], "日志不存在") << "another computer's row is not shown";

  // Pages of 100 until the limit, which cuts the last page.
  EXPECT_EQ(rig.api().fetch_cloud_logs(std::nullopt, std::nullopt, 150).size(), 150u);
  EXPECT_EQ(rig.api().fetch_cloud_logs(std::nullopt, std::nullopt, 1000).size(), 250u);
}

// A busy user's history straight into devcloud's store: January 2026 with 7,000 rows
// (1,200 of them on the 1st, more than the old per-view cap) and 3,100 newer rows in
// February, so January's oldest rows lie beyond the newest 10,000.
struct BusyHistory {
  std::map<std::string, long long> january;  // rows per date
  std::vector<long long> january_first_ids;  // ids of 2026-01-01, oldest first
};

BusyHistory import_busy_history(ApiRig& rig) {
  BusyHistory h;
  Json rows = Json::array();
  auto add = [&](int month, int day, int second_of_day) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-%02d-%02dT%02d:%02d:%02d.000+08:00", month, day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    rows.push_back({{"user_phone", kPhone},
                    {"device_id", kBoundDevice},
                    {"recorded_at", stamp},
                    {"analysis", "写代码"},
                    {"api_http_status", 200}});
    if (month == 1) ++h.january[std::string(stamp, 10)];
  };
  for (int i = 0; i < 1200; ++i) add(1, 1, i * 72);
  std::map<int, int> per_day;
  for (int i = 0; i < 5800; ++i) {
    const int day = 2 + (i * 7 + i / 13) % 30;  // uneven over 2..31
    add(1, day, 3600 * 8 + 10 * per_day[day]++);
  }
  for (int i = 0; i < 3100; ++i) add(2, 2 + i % 26, 3600 * 8 + 10 * (i / 26));
  const std::vector<long long> ids = rig.server().service().import_logs(rows);
  h.january_first_ids.assign(ids.begin(), ids.begin() + 1200);
  return h;
}

TEST(DesktopApiLogs, BusyMonthIsCountedWholeAndItsOldRecordsOpen) {
  ApiRig rig;  // the clock stands on 2026-03-02
  const BusyHistory history = import_busy_history(rig);

  Json jan = rig.call("get_log_calendar", Json::array({"2026-01"}));
  EXPECT_EQ(jan["summary_count"], 7000);
  EXPECT_EQ(jan["covered_day_count"], 31);
  for (const auto& day : jan["days"]) {
    if (!day["in_month"].get<bool>()) continue;
    EXPECT_EQ(day["count"], history.january.at(day["date"].get<std::string>())) << day["date"];
  }

  const std::string oldest = std::to_string(history.january_first_ids.front());
  // Beyond the newest 10,000 rows: the search of the record view alone does not reach it.
  EXPECT_EQ(rig.call("get_log_entry", Json::array({oldest}))["api_error"], "日志不存在");

  Json day = rig.call("get_log_day", Json::array({"2026-01-01"}));
  EXPECT_EQ(day["count"], 1200);
  EXPECT_EQ(day["entries"].back()["id"], oldest);
  EXPECT_EQ(day["entries"].back()["time"], "00:00:00");
  Json view = rig.call("get_log_entry", Json::array({oldest}));
  EXPECT_EQ(view["file_name"], "cloud_log_" + oldest);
  EXPECT_EQ(view["display_time"], "2026-01-01 00:00:00");
  EXPECT_EQ(Json::parse(view["raw_json"].get<std::string>())["device_id"], kBoundDevice);
}

TEST(DesktopApiLogs, PastMonthsAreKeptForTheSessionAndTheCurrentOneIsCountedAfresh) {
  ApiRig rig;  // the clock stands on 2026-03-02
  rig.save_log(record("2026-01-10T08:00:00.000+08:00"));
  rig.save_log(record("2026-03-01T08:00:00.000+08:00"));
  EXPECT_EQ(count_on(rig.call("get_log_calendar", Json::array({"2026-01"})), "2026-01-10"), 1);
  EXPECT_EQ(count_on(rig.call("get_log_calendar", Json::array({"2026-03"})), "2026-03-01"), 1);

  rig.save_log(record("2026-01-10T09:00:00.000+08:00"));  // a late upload
  rig.save_log(record("2026-03-01T09:00:00.000+08:00"));
  EXPECT_EQ(count_on(rig.call("get_log_calendar", Json::array({"2026-01"})), "2026-01-10"), 1);
  EXPECT_EQ(count_on(rig.call("get_log_calendar", Json::array({"2026-03"})), "2026-03-01"), 2);

  // Signing in again starts a new session.
  ASSERT_EQ(rig.call("logout")["success"], true);
  EXPECT_EQ(rig.call("get_log_calendar", Json::array({"2026-01"}))["summary_count"], 0);
  ASSERT_EQ(rig.call("login", Json::array({{{"phone", kPhone}}}))["success"], true);
  EXPECT_EQ(count_on(rig.call("get_log_calendar", Json::array({"2026-01"})), "2026-01-10"), 2);
}

TEST(DesktopApiLogs, RecordViewFallsBackToLocalFiles) {
  ApiRig rig;
  write_json_file(rig.paths().log_dir / "activity_20260301_080000.json",
                  Json{{"recorded_at", "2026-03-01T08:00:00+08:00"},
                       {"analysis", "本地记录"},
                       {"model", ""},
                       {"capture_trigger", "enter_key"},
                       {"manual_capture", true},
                       {"note", std::string(3000, 'x')}});
  Json view = rig.call("get_log_entry", Json::array({"activity_20260301_080000"}));
  EXPECT_EQ(view["id"], "activity_20260301_080000");
  EXPECT_EQ(view["file_name"], "activity_20260301_080000.json");
  EXPECT_EQ(view["display_time"], "2026-03-01 08:00:00");
  EXPECT_EQ(view["model"], "无");
  EXPECT_EQ(view["trigger"], "enter_key");
  EXPECT_EQ(view["manual_capture"], "是");
  EXPECT_EQ(view["analysis_html"], render_markdown("本地记录"));
  EXPECT_LT(view["raw_json"].get<std::string>().size(), 2800u) << "long strings are shortened";

  for (const char* id : {"activity_missing", "0", "424242", "../user_config"}) {
    SCOPED_TRACE(id);
    Json missing = rig.call("get_log_entry", Json::array({id}));
    EXPECT_EQ(missing["analysis_html"], "<p>没有找到这条日志。</p>");
    EXPECT_EQ(missing["raw_json"], "");
    EXPECT_EQ(missing["api_error"], "日志不存在");
    EXPECT_EQ(missing["id"], id);
  }
}

}  // namespace
}  // namespace kestrel::test
