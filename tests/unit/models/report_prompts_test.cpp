/*
 * Pins the behaviour of the report pipeline's pure helpers. It covers how raw log records are
 * filtered, grouped by day and thinned to at most 30 per day, and how the survivors become
 * timestamped text lines cut at a code-point limit. It also covers how day counts, hour counts and
 * the idle total feed the user prompt and the header, and how a report task converts to and from
 * its JSON dictionary form. Every input is built in memory, so the expected strings are the exact
 * contract.
 */
#include <gtest/gtest.h>

#include <regex>

#include "kestrel/models/logs/markdown.h"
#include "kestrel/models/reports/report_prompts.h"
#include "kestrel/models/reports/report_task.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace {

// Builds a minimal log record; llm_skipped is a Json so tests can pass non-boolean values such as
// the string "yes" or the number 0.
Json record(const std::string& at, const std::string& analysis, Json skipped = false) {
  return {{"recorded_at", at}, {"analysis", analysis}, {"llm_skipped", skipped}};
}

// A day of n valid records whose analysis is its index in time order.
std::vector<Json> day_of(size_t n, const std::string& day = "2026-03-02") {
  std::vector<Json> out;
  for (size_t i = 0; i < n; ++i) {
    char at[32];
    // Turns index i into a time of day, e.g. i = 3725 gives 01:02:05, so each record gets a
    // distinct recorded_at that sorts in index order; the hour wraps after 86399.
    std::snprintf(at, sizeof at, "%sT%02zu:%02zu:%02zu", day.c_str(), i / 3600 % 24, i / 60 % 60,
                  i % 60);
    out.push_back(record(at, std::to_string(i)));
  }
  return out;
}

// Reads back each sampled record's analysis as the index day_of gave it, which tells which
// positions survived sampling.
std::vector<size_t> picked(const std::vector<Json>& sampled) {
  std::vector<size_t> out;
  for (const auto& r : sampled) out.push_back(std::stoul(r["analysis"].get<std::string>()));
  return out;
}

TEST(ReportSampling, PositionsFollowTheFloatingPointRule) {
  // With 31 records the step is 31/30; the slots come out as 0 to 28 and then 30, so the last slot
  // holds the final record rather than record 29, which FiltersGroupsAndSorts also relies on.
  auto p31 = sample_positions(31);
  ASSERT_EQ(p31.size(), 30u);
  EXPECT_EQ(std::count(p31.begin(), p31.end(), 29u), 0);
  EXPECT_EQ(p31.back(), 30u);

  // For 130 records the product for slot 27 lands just below 117, and the test holds the
  // implementation to that floating-point result rather than to exact arithmetic; the ends are
  // still 0 and n-1.
  auto p130 = sample_positions(130);
  ASSERT_EQ(p130.size(), 30u);
  EXPECT_EQ(p130[27], 116u);  // 27 * (130 / 30) = 116.99999999999999
  EXPECT_EQ(p130.front(), 0u);
  EXPECT_EQ(p130.back(), 129u);

  // Exactly 30 records are kept whole and an empty input gives no positions; every larger count
  // tried yields 30 sorted positions.
  EXPECT_EQ(sample_positions(30).size(), 30u);
  EXPECT_EQ(sample_positions(0).size(), 0u);
  for (size_t n : {31u, 45u, 59u, 60u, 61u, 99u, 1000u, 10007u}) {
    auto p = sample_positions(n);
    EXPECT_EQ(p.size(), 30u) << n;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << n;
  }
}

TEST(ReportSampling, FiltersGroupsAndSorts) {
  std::vector<Json> logs = day_of(31);
  // Shuffle the day: order within a day comes from recorded_at, not fetch order.
  std::reverse(logs.begin(), logs.end());
  // Of the earlier-day records only the valid 10:00 entry and the one whose llm_skipped is 0
  // survive: a true or "yes" flag, blank analysis (an ideographic space counts as blank), a
  // non-object entry and a non-string analysis are dropped.
  logs.push_back(record("2026-03-01T10:00:00", "earlier day"));
  logs.push_back(record("2026-03-01T09:00:00", "skipped", true));
  logs.push_back(record("2026-03-01T09:00:01", " \u3000"));
  logs.push_back(record("2026-03-01T09:00:02", "skip as text", "yes"));
  logs.push_back(record("2026-03-01T09:00:03", "zero is not skipped", 0));
  logs.push_back(Json::array({1, 2}));
  // A malformed or absent recorded_at keeps the record but puts it in an unknown-day group.
  logs.push_back({{"recorded_at", "bad"}, {"analysis", "no date"}});
  logs.push_back({{"analysis", "no time at all"}});
  logs.push_back({{"recorded_at", "2026-03-01T08:00:00"}, {"analysis", 5}});

  auto sampled = compress_logs(logs);
  // 2 from the earlier day, 30 sampled from the 31 of the busy day, and the 2 unknown-day records;
  // days come out in date order and each day in recorded_at order, so 09:00:03 precedes 10:00:00.
  ASSERT_EQ(sampled.size(), 2u + 30u + 2u);
  EXPECT_EQ(sampled[0]["analysis"], "zero is not skipped");
  EXPECT_EQ(sampled[1]["analysis"], "earlier day");
  std::vector<size_t> day2 = picked(std::vector<Json>(sampled.begin() + 2, sampled.begin() + 32));
  std::vector<size_t> expected;
  // Index 29 is the one record of 31 that sampling leaves out.
  for (size_t i = 0; i <= 30; ++i) {
    if (i != 29) expected.push_back(i);
  }
  EXPECT_EQ(day2, expected);
  // The unknown day comes last; a missing recorded_at sorts first within it.
  EXPECT_EQ(sampled[32]["analysis"], "no time at all");
  EXPECT_EQ(sampled[33]["analysis"], "no date");
}

TEST(ReportSampling, LogsTextLines) {
  std::vector<Json> logs = {
      record("2026-03-01T10:05:06.123+08:00", "  第一行\n第二行 "),
      {{"recorded_at", "2026-03-01"}, {"analysis", "short"}},
      {{"analysis", "none"}},
      {{"recorded_at", "2026年03月01日T10时05分06秒"}, {"analysis", "wide"}},
  };
  // Each line is the first 16 code points of recorded_at with T turned into a space, then " - "
  // and the trimmed analysis, whose inner newline stays; lines join with no trailing newline. The
  // wide-character time shows the cut counts code points, not bytes: 11 for the date, one space,
  // then 10时0.
  EXPECT_EQ(build_logs_text(logs),
            "2026-03-01 10:05 - 第一行\n第二行\n"
            "2026-03-01 - short\n"
            " - none\n"
            "2026年03月01日 10时0 - wide");
  EXPECT_EQ(build_logs_text({}), "");
}

TEST(ReportSampling, LogsTextCutsAtTheLimit) {
  std::string exact;
  // The limit counts code points, so MAX_LOGS_TEXT_LEN three-byte characters sit exactly at it and
  // are left alone; one more makes the text cut back to the limit with a notice line appended and
  // true returned.
  for (size_t i = 0; i < MAX_LOGS_TEXT_LEN; ++i) exact += "中";
  std::string text = exact;
  EXPECT_FALSE(truncate_logs_text(text));
  EXPECT_EQ(text, exact);
  text = exact + "x";
  EXPECT_TRUE(truncate_logs_text(text));
  EXPECT_EQ(text, exact + "\n...（后续记录已截断）");
}

TEST(ReportFeaturesTest, CountsDaysAndHours) {
  struct Case {
    std::vector<Json> logs;
    long long days;
    std::string avg, max_day;
    long long max_count;
    std::string min_day;
    long long min_count;
    std::string peak;
  };
  auto at = [](const char* t) { return record(t, "x"); };
  std::vector<Case> cases = {
      {{}, 0, "0", "", 0, "", 0, "无"},
      // 9 records over 4 days: 2.25 goes to the even 2.2.
      {{at("2026-03-01T09:00"), at("2026-03-01T09:30"), at("2026-03-01T10:00"),
        at("2026-03-02T10:00"), at("2026-03-02T10:10"), at("2026-03-03T11:00"),
        at("2026-03-03T11:00"), at("2026-03-04T08:00"), at("2026-03-04T09:00")},
       4,
       "2.2",
       "2026-03-01",
       3,
       "2026-03-04",
       2,
       "9:00(3条), 10:00(3条), 11:00(2条)"},
      // Ties: the busiest is the earliest of the tied days, the quietest the latest.
      {{at("2026-03-02T23:00"), at("2026-03-01T00:00"), at("2026-03-03T07:00")},
       3,
       "1.0",
       "2026-03-02",
       1,
       "2026-03-03",
       1,
       "23:00(1条), 0:00(1条), 7:00(1条)"},
      // Without a usable time the hour is not counted; a short text is day "未知".
      {{at("2026-03-01"), at("2026-03-01Txx:00"), {{"analysis", "x"}}},
       2,
       "1.5",
       "2026-03-01",
       2,
       "未知",
       1,
       "无"},
  };
  // Tied hours keep first-seen order, so 23:00 precedes 0:00; at most three hours are listed,
  // without a leading zero, and no counted hour gives "无". An empty input shows its average as "0"
  // with no decimal. In the tie case the busiest day is 2026-03-02, first in input order, and the
  // quietest 2026-03-03, the last.
  for (const auto& c : cases) {
    auto f = analyze_logs_features(c.logs);
    EXPECT_EQ(f.days, c.days);
    EXPECT_EQ(f.avg_per_day_text(), c.avg);
    EXPECT_EQ(f.max_day, c.max_day);
    EXPECT_EQ(f.max_count, c.max_count);
    EXPECT_EQ(f.min_day, c.min_day);
    EXPECT_EQ(f.min_count, c.min_count);
    EXPECT_EQ(f.peak_hours, c.peak);
  }
  // 60 records over 2 days average exactly 30, still printed with one decimal.
  std::vector<Json> sixty;
  for (int d = 1; d <= 2; ++d) {
    for (int i = 0; i < 30; ++i)
      sixty.push_back(at(d == 1 ? "2026-03-01T12:00" : "2026-03-02T12:00"));
  }
  EXPECT_EQ(analyze_logs_features(sixty).avg_per_day_text(), "30.0");
}

TEST(ReportFeaturesTest, RoundingIsHalfToEvenOnTheExactValue) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{2.25, "2.2"}, {2.35, "2.4"},  // 2.35 is stored a little above
               {0.25, "0.2"}, {0.35, "0.3"},  // 0.35 is stored a little below
               {1.05, "1.1"}, {7.0 / 3, "2.3"}, {59.0, "59.0"}, {0.0, "0.0"}};
  // Rounding works on the double actually stored, so 2.35 and 0.35 go opposite ways despite
  // looking alike, and only exact ties such as 2.25 and 0.25 go to the even digit.
  for (const auto& c : cases) EXPECT_EQ(one_decimal(round1_half_even(c.in)), c.out) << c.in;

  struct Idle {
    double seconds;
    const char* text;
  } idle[] = {{3540, "1.0 小时"},  {15, "0.2 分钟"},   {3, "0.1 分钟"}, {3000, "50.0 分钟"},
              {3419, "57.0 分钟"}, {7200, "2.0 小时"}, {0, "0.0 分钟"}};
  // Minutes are rounded to one decimal half-to-even: 15 s is 0.25 min and becomes 0.2, 3 s gives
  // 0.1. 3540 s already appears in hours, 0.983 h rounding to 1.0, while 3419 s stays at 57.0
  // minutes.
  for (const auto& c : idle) EXPECT_EQ(format_idle_duration(c.seconds), c.text) << c.seconds;
}

TEST(ReportText, Header) {
  struct Case {
    Json config;
    const char* type;
    const char* header;
  } cases[] = {
      {Json::object(), "daily", "# 工作总结日报（2026-03-01 ~ 2026-03-01）"},
      {{{"name", " 张三 "}, {"position", "工程师"}, {"department", " 研发部 "}},
       "weekly",
       "# 张三工作总结周报（2026-03-01 ~ 2026-03-01）\n"
       "**岗位**：工程师&emsp;&emsp;&emsp;&emsp;**部门**：研发部"},
      {{{"name", "李四"}, {"department", "市场部"}, {"position", "  "}},
       "monthly",
       "# 李四工作总结月报（2026-03-01 ~ 2026-03-01）\n**部门**：市场部"},
      {{{"name", 7}, {"position", "经理"}},
       "yearly",
       "# 工作总结报告（2026-03-01 ~ 2026-03-01）\n**岗位**：经理"},
  };
  // Name, position and department are trimmed; a blank or non-string value is left out, and
  // without a name nothing precedes the title text. An unrecognised type such as yearly falls back
  // to the generic 报告 label. Position and department share one line joined by four &emsp;
  // entities.
  for (const auto& c : cases) {
    EXPECT_EQ(build_report_header(c.config, c.type, "2026-03-01", "2026-03-01"), c.header);
  }
}

TEST(ReportText, HeaderIsShownWithFourEmSpaces) {
  const std::string header =
      build_report_header({{"name", "张三"}, {"position", "工程师"}, {"department", "研发部"}},
                          "daily", "2026-03-01", "2026-03-01");
  // The leading # title renders as h2 here, and each &emsp; entity becomes the U+2003 em space in
  // the HTML.
  EXPECT_EQ(
      render_report_markdown(header + "\n\n正文"),
      "<h2>张三工作总结日报（2026-03-01 ~ 2026-03-01）</h2>\n"
      "<p><strong>岗位</strong>：工程师\u2003\u2003\u2003\u2003<strong>部门</strong>：研发部</p>\n"
      "<p>正文</p>");
}

TEST(ReportText, UserPromptLines) {
  ReportFeatures f;
  f.days = 2;
  f.avg_per_day = 1.5;
  f.max_day = "2026-03-01";
  f.max_count = 2;
  f.min_day = "2026-03-02";
  f.min_count = 1;
  f.peak_hours = "9:00(2条)";
  // The exact prompt for a week with no idle data; the log lines are pasted between two horizontal
  // rules.
  const std::string without_idle =
      "请根据以下工作活动记录，生成一份周报总结报告。\n"
      "\n"
      "**时间范围**：2026-03-01 至 2026-03-07\n"
      "**活动记录总数**：3 条\n"
      "**涉及天数**：2 天\n"
      "**日均记录**：1.5 条\n"
      "**记录最多的一天**：2026-03-01（2 条）\n"
      "**记录最少的一天**：2026-03-02（1 条）\n"
      "**工作高峰时段**：9:00(2条)\n"
      "\n---\n\n"
      "### 活动记录（按时间顺序）\n"
      "\n"
      "LINES\n"
      "\n---\n\n"
      "请严格依据以上记录撰写周报，不要添加记录中未体现的内容。";
  EXPECT_EQ(build_user_prompt("weekly", "2026-03-01", "2026-03-07", 3, "LINES", f), without_idle);

  f.idle_sessions_total = 4;
  f.idle_seconds_total = 3540;
  std::string with_idle = without_idle;
  // The idle line goes right after the peak-hours line, before the first rule; 3540 s shows as 1.0
  // 小时 through format_idle_duration.
  with_idle.insert(with_idle.find("\n\n---"), "\n**区间总闲置时长**：1.0 小时（约 4 次）");
  EXPECT_EQ(build_user_prompt("weekly", "2026-03-01", "2026-03-07", 3, "LINES", f), with_idle);

  // Sessions alone are enough for the line.
  f.idle_seconds_total = 0;
  // With zero seconds but 4 sessions the line still appears, showing 0.0 分钟.
  EXPECT_NE(build_user_prompt("daily", "a", "b", 0, "", f)
                .find("**区间总闲置时长**：0.0 分钟（约 4 次）"),
            std::string::npos);
}

TEST(ReportText, DefaultSystemPrompt) {
  const std::string_view p = DEFAULT_REPORT_SYSTEM_PROMPT;
  // Pinning the code-point and newline counts along with both ends catches any edit to the default
  // system prompt's text.
  EXPECT_EQ(code_point_count(p), 1284u);
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 42);
  EXPECT_EQ(p.back(), '\n');
  EXPECT_TRUE(p.starts_with("你是一名专业的工作汇报撰写助手"));
  EXPECT_NE(p.find("\n  - 一级标题 `# ` 仅用于报告总标题。\n"), std::string_view::npos);
  EXPECT_TRUE(p.ends_with(
      "\n\n  ## 质量自检\n  生成完成后，请检查是否存在空话、重复描述或编造内容，如有请删除。\n"));
}

TEST(ReportTaskTest, DictionaryFormRoundTrips) {
  ReportTask t;
  t.id = "report_20260301090000_0a1b2c3d";
  t.title = "日报 2026-03-01 ~ 2026-03-01";
  t.content = "# x";
  t.api_http_status = 200;
  t.logs_count = 12;
  Json d = t.to_dict();
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // to_dict writes all 17 keys in this fixed order, including those left at their defaults, so key
  // order is part of the dictionary's contract.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "status", "report_type", "title", "start_date", "end_date",
                      "created_at", "completed_at", "content", "error", "logs_count", "token_used",
                      "system_prompt", "model", "api_http_status", "raw_response", "device_id"}));
  EXPECT_EQ(d["completed_at"], nullptr);
  EXPECT_EQ(d["model"], "doubao-seed-2-0-pro-260215");
  // A full dictionary survives from_dict then to_dict unchanged.
  EXPECT_EQ(ReportTask::from_dict(d).to_dict(), d);

  // An empty object yields the defaults: pending status, daily type, the default model, and no
  // HTTP status.
  ReportTask empty = ReportTask::from_dict(Json::object());
  EXPECT_EQ(empty.status, "pending");
  EXPECT_EQ(empty.report_type, "daily");
  EXPECT_EQ(empty.model, "doubao-seed-2-0-pro-260215");
  EXPECT_FALSE(empty.api_http_status);

  // Explicit nulls leave optional fields empty, a fractional count is truncated (7.9 to 7), and a
  // string where a number belongs reads as 0.
  ReportTask nulls = ReportTask::from_dict({{"content", nullptr},
                                            {"api_http_status", nullptr},
                                            {"logs_count", 7.9},
                                            {"token_used", "x"}});
  EXPECT_FALSE(nulls.content);
  EXPECT_FALSE(nulls.api_http_status);
  EXPECT_EQ(nulls.logs_count, 7);
  EXPECT_EQ(nulls.token_used, 0);

  // Numbers a cloud record could hold but no counter can: read as missing, never cast.
  ReportTask huge =
      ReportTask::from_dict(Json::parse(R"({"logs_count": 1e300, "api_http_status": -1e300})"));
  EXPECT_EQ(huge.logs_count, 0);
  EXPECT_FALSE(huge.api_http_status);
}

TEST(ReportTaskTest, NullStaysNullInEveryField) {
  // Every key to_dict emits is set to null; the round trip must give back null for each, so no
  // field replaces null with its default.
  const Json defaults = ReportTask().to_dict();
  Json all_null = Json::object();
  for (auto& [key, value] : defaults.items()) all_null[key] = nullptr;
  ASSERT_EQ(all_null.size(), 17u);
  EXPECT_EQ(ReportTask::from_dict(all_null).to_dict(), all_null);

  // One null among real values changes only its own field.
  for (const char* key : {"status", "model", "logs_count", "device_id", "title"}) {
    SCOPED_TRACE(key);
    // Starting from defaults, nulling one field must not disturb the others.
    Json d = ReportTask().to_dict();
    d["id"] = "report_x";
    d[key] = nullptr;
    EXPECT_EQ(ReportTask::from_dict(d).to_dict(), d);
  }
}

TEST(ReportTaskTest, LabelsAndIds) {
  // Labels match the type exactly; a differently cased or unknown type gets the generic 报告.
  EXPECT_EQ(report_type_label("daily"), "日报");
  EXPECT_EQ(report_type_label("weekly"), "周报");
  EXPECT_EQ(report_type_label("monthly"), "月报");
  EXPECT_EQ(report_type_label("Daily"), "报告");
  // 2026-03-01 09:08:07 in Asia/Shanghai.
  const auto t = Clock::WallTime(std::chrono::seconds(1772327287));
  // The id is report_, the local time as 14 digits, and 8 hex digits that differ between two calls
  // at the same instant.
  const std::string a = make_report_id(t);
  const std::string b = make_report_id(t);
  EXPECT_TRUE(std::regex_match(a, std::regex("report_20260301090807_[0-9a-f]{8}"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrel
