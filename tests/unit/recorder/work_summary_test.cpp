// Work summary timing, the start-up rule, the prompt, the cleaning and the generation.
#include <gtest/gtest.h>

#include "kestrel/controllers/web_recorder/summary_text.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"
#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using test::FakeVision;
using test::local_time;
using test::RecorderRig;

TEST(WorkSummaryTiming, NextFullHourOfLocalTime) {
  EXPECT_EQ(next_full_hour(local_time(2026, 3, 2, 9, 20, 0)), local_time(2026, 3, 2, 10, 0, 0));
  EXPECT_EQ(next_full_hour(local_time(2026, 3, 2, 10, 0, 0)), local_time(2026, 3, 2, 11, 0, 0));
  EXPECT_EQ(next_full_hour(local_time(2026, 3, 2, 23, 59, 59)), local_time(2026, 3, 3, 0, 0, 0));
  auto with_fraction = local_time(2026, 3, 2, 10, 59, 59) + std::chrono::milliseconds(999);
  EXPECT_EQ(next_full_hour(with_fraction), local_time(2026, 3, 2, 11, 0, 0));
}

TEST(WorkSummaryTiming, HourlyLoopSubmitsAtEachFullHour) {
  struct Case {
    Clock::WallTime start;
    std::chrono::seconds first_wait;
  } cases[] = {
      {local_time(2026, 3, 2, 9, 20, 0), std::chrono::minutes(40)},
      {local_time(2026, 3, 2, 10, 0, 0), std::chrono::hours(1)},
  };
  for (const auto& c : cases) {
    RecorderRig rig(c.start);
    auto& app = rig.make();
    std::thread loop([&] { app._work_summary_loop(); });
    // Each generation asks the cloud for the day's rows once.
    auto queries = [&] { return rig.cloud.locked(rig.cloud.log_queries).size(); };
    rig.clock.await_waiters(1);
    rig.clock.advance(c.first_wait - std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(queries(), 0u);
    rig.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::wait_for_condition([&] { return queries() == 1; }));
    rig.clock.await_waiters(1);
    rig.clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(test::wait_for_condition([&] { return queries() == 2; }));
    app.stop_event().set();
    loop.join();
  }
}

TEST(WorkSummaryTiming, StartupRuleOnTheAgeOfTheNewestSummary) {
  const auto now = local_time(2026, 3, 2, 11, 0, 0);
  auto with = [](Json data) { return Json{{"success", true}, {"data", std::move(data)}}; };
  struct Case {
    std::string name;
    Json result;
    bool needed;
  } cases[] = {
      {"3600 s old", with({{"generated_at", "2026-03-02 10:00:00"}}), false},
      {"3601 s old", with({{"generated_at", "2026-03-02 09:59:59"}}), true},
      {"fresh", with({{"generated_at", "2026-03-02 10:30:00"}}), false},
      {"single digits", with({{"generated_at", "2026-3-2 10:30:0"}}), false},
      {"ISO with T", with({{"generated_at", "2026-03-02T10:30:00"}}), true},
      {"trailing text", with({{"generated_at", "2026-03-02 10:30:00.5"}}), true},
      {"no such day", with({{"generated_at", "2026-02-30 10:30:00"}}), true},
      {"empty", with({{"generated_at", ""}}), true},
      {"number", with({{"generated_at", 1700000000}}), true},
      {"no generated_at", with({{"summary_text", "x"}}), true},
      {"no data", with(nullptr), true},
      {"unsuccessful", Json{{"success", false}, {"message", "未登录"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(work_summary_needed(c.result, now), c.needed) << c.name;
}

TEST(WorkSummaryText, CleaningRemovesMarkdownExactly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"今天**编写**了`main`函数", "今天编写了main函数"},
      {"```\ncode only\n```", ""},
      {"前```a```中```b", "前中`b"},  // the leftover fence reads as inline code
      {"## 标题\n正文", "标题\n正文"},
      {"a# b", "ab"},                     // mid-line marker goes with its blank
      {"#######  x", "#x"},               // only six marks can match
      {"#标签 不变", "#标签 不变"},       // no white space right after the marks
      {"###\u3000全角空格", "全角空格"},  // Unicode white space counts
      {"*强调*与**粗体**", "强调与粗体"},
      {"****", ""},
      {"见[文档](http://x/a)和[空]()", "见文档和[空]()"},
      {"一\n\n\n二\n\n三", "一\n二\n三"},
      {"  \n 结果 \n\n", "结果"},
      {"`跨\n行`", "跨\n行"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_summary_text(c.in), c.out) << c.in;
}

TEST(WorkSummaryText, PromptUsesOnlyRowsWithStatus200) {
  Json rows = Json::array({
      Json{{"analysis", " 写代码 "}, {"api_http_status", 200}},
      Json{{"analysis", "看文档"}, {"api_http_status", "200"}},
      Json{{"analysis", "失败的"}, {"api_http_status", 500}},
      Json{{"analysis", "没有状态"}},
      Json{{"analysis", ""}, {"api_http_status", 200}},
      Json{{"analysis", nullptr}, {"api_http_status", 200}},
      Json{{"analysis", "   "}, {"api_http_status", 200}},  // blanks pass, then trim to ""
      "not a row",
  });
  auto descriptions = collect_summary_descriptions(rows);
  EXPECT_EQ(descriptions, (std::vector<std::string>{"写代码", "看文档", ""}));
  EXPECT_EQ(build_summary_prompt(descriptions),
            std::string("写代码\n\n看文档\n\n\n\n") + kWorkSummaryQuestion);
}

TEST(WorkSummaryText, PromptIsBoundedBySamplingTheDay) {
  auto numbered = [](size_t n, size_t width) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      std::string d = "第" + std::to_string(i) + "条";
      for (size_t n = code_point_count(d); n < width; ++n) d += "码";
      out.push_back(d);
    }
    return out;
  };
  const std::string tail = std::string("\n\n") + kWorkSummaryQuestion;
  auto descriptions_part = [&](const SummaryPrompt& p) {
    return p.text.substr(0, p.text.size() - tail.size());
  };

  // Within the budget: the whole day, as always.
  const auto fits = numbered(10, 9);  // 10 x 9 + 9 x 2 = 108 code points
  SummaryPrompt whole = build_bounded_summary_prompt(fits, 108);
  EXPECT_EQ(whole.text, build_summary_prompt(fits));
  EXPECT_EQ(whole.used, 10u);
  EXPECT_FALSE(whole.shortened);

  // Over it: an even spread from the first to the last that fits.
  const auto day = numbered(1000, 20);
  SummaryPrompt sampled = build_bounded_summary_prompt(day, 2200);
  EXPECT_TRUE(sampled.shortened);
  EXPECT_GT(sampled.used, 80u);
  EXPECT_LT(sampled.used, 101u);
  const std::string part = descriptions_part(sampled);
  EXPECT_LE(code_point_count(part), 2200u);
  EXPECT_TRUE(part.starts_with(day.front() + "\n\n"));
  EXPECT_TRUE(part.ends_with("\n\n" + day.back()));
  int middle = 0;  // picks from the middle tenth of the day
  for (int i = 450; i < 550; ++i)
    middle += part.find("\n\n第" + std::to_string(i) + "条") != std::string::npos;
  EXPECT_GE(middle, 9) << "the whole day is spread over, not its start";

  // One description longer than the whole budget is cut, and says so.
  SummaryPrompt cut = build_bounded_summary_prompt(numbered(3, 5000), 1000);
  EXPECT_TRUE(cut.shortened);
  EXPECT_EQ(cut.used, 1u);
  EXPECT_EQ(descriptions_part(cut),
            cut_code_points(numbered(1, 5000)[0], 1000) + "\n" + kWorkSummaryTruncatedNote);
}

TEST(WorkSummaryGeneration, BusyDayIsReadPageByPageAndSampledToTheBudget) {
  RecorderRig rig;
  auto rows = [](int from, int count) {
    Json data = Json::array();
    for (int i = from; i < from + count; ++i) {
      data.push_back(
          Json{{"analysis", "第" + std::to_string(i) + "条：在编辑器里修改代码并运行测试"},
               {"api_http_status", 200}});
    }
    return data;
  };
  // 12,500 rows: more than one page of 10,000, and more text than one prompt takes.
  rig.cloud.user_log_pages = {
      Json{{"success", true}, {"data", rows(0, 10000)}, {"pages", 2}},
      Json{{"success", true}, {"data", rows(10000, 2500)}, {"pages", 2}},
  };
  rig.vision.text_result = FakeVision::answer("今天主要在写代码。");
  auto& app = rig.make();
  app._generate_work_summary();

  EXPECT_EQ(rig.cloud.log_queries,
            (std::vector<std::vector<std::string>>{{"2026-03-02", "2026-03-02", "10000", "1"},
                                                   {"2026-03-02", "2026-03-02", "10000", "2"}}));
  ASSERT_EQ(rig.vision.text_calls.size(), 1u);
  const std::string& prompt = rig.vision.text_calls[0].prompt;
  EXPECT_LE(code_point_count(prompt),
            kWorkSummaryTextBudget + 2 + code_point_count(kWorkSummaryQuestion));
  EXPECT_TRUE(prompt.starts_with("第0条："));
  EXPECT_NE(prompt.find("第12499条："), std::string::npos) << "the last page is sampled too";
  ASSERT_EQ(rig.cloud.saved_summaries.size(), 1u);
  const long long used = rig.cloud.saved_summaries[0]["logs_count"];
  EXPECT_GT(used, 5000);
  EXPECT_LT(used, 12500);
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{
                             "工作概览：日志内容较长，已自动截断以保证生成质量",
                             "工作概览：正在生成今日总结...", "工作概览：今日总结已生成并保存"}));
  EXPECT_EQ(
      app.work_summary_outcome(),
      (Json{{"finished", 1}, {"stored", true}, {"message", "工作概览：今日总结已生成并保存"}}));
}

TEST(WorkSummaryGeneration, StoresTheCleanedSummaryOfAllDevicesRows) {
  RecorderRig rig;
  rig.cloud.user_logs =
      Json{{"success", true},
           {"data",
            Json::array(
                {Json{{"analysis", "写代码"}, {"api_http_status", 200}, {"device_id", "other-pc"}},
                 Json{{"analysis", "开会"}, {"api_http_status", 200}}})}};
  rig.vision.text_result = FakeVision::answer("## 总结\n今天**写代码**并开会。");
  auto& app = rig.make();
  app._generate_work_summary();

  EXPECT_EQ(rig.cloud.log_queries,
            (std::vector<std::vector<std::string>>{{"2026-03-02", "2026-03-02", "10000", "1"}}));
  ASSERT_EQ(rig.vision.text_calls.size(), 1u);
  EXPECT_EQ(rig.vision.text_calls[0].prompt,
            std::string("写代码\n\n开会\n\n") + kWorkSummaryQuestion);
  EXPECT_EQ(rig.vision.text_calls[0].model, "doubao-seed-2-0-mini-260215");
  EXPECT_EQ(rig.vision.text_calls[0].api_key, "local-key");
  ASSERT_EQ(rig.cloud.saved_summaries.size(), 1u);
  const Json& saved = rig.cloud.saved_summaries[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : saved.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"work_date", "summary_text", "model", "logs_count",
                                            "token_used", "api_http_status", "raw_response"}));
  EXPECT_EQ(saved["summary_text"], "总结\n今天写代码并开会。");
  EXPECT_EQ(saved["logs_count"], 2);
  EXPECT_EQ(saved["token_used"], 0);
  EXPECT_EQ(saved["api_http_status"], 200);
  EXPECT_EQ(saved["raw_response"], *rig.vision.text_result.response);
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{"工作概览：正在生成今日总结...",
                                                   "工作概览：今日总结已生成并保存"}));
}

TEST(WorkSummaryGeneration, EachFailureEndsWithItsLine) {
  const Json one_row =
      Json{{"success", true},
           {"data", Json::array({Json{{"analysis", "写代码"}, {"api_http_status", 200}}})}};
  ModelCallResult refused;
  refused.http_status = 401;
  refused.response = Json{{"error", {{"message", "bad key"}}}};
  refused.error = "bad key";
  ModelCallResult no_body;
  no_body.http_status = 200;
  struct Case {
    Json logs;
    ModelCallResult model;
    Json save;
    std::string line;
  } cases[] = {
      {test::fail_result("服务器错误: 502"), FakeVision::answer("x"), test::ok_result(),
       "工作概览：获取日志失败，服务器错误: 502"},
      {Json{{"success", true}}, FakeVision::answer("x"), test::ok_result(),
       "工作概览：今日暂无有效日志，跳过生成"},
      {one_row, refused, test::ok_result(), "工作概览：LLM 分析失败 - bad key"},
      {one_row, no_body, test::ok_result(), "工作概览：LLM 分析失败 - 200"},
      {one_row, FakeVision::answer("```\n只有代码\n```"), test::ok_result(),
       "工作概览：LLM 返回空总结"},
      {one_row, FakeVision::answer("好"), test::fail_result("磁盘满"),
       "工作概览：保存失败 - 磁盘满"},
  };
  for (const auto& c : cases) {
    RecorderRig rig;
    rig.cloud.user_logs = c.logs;
    rig.cloud.save_summary_result = c.save;
    rig.vision.text_result = c.model;
    auto& app = rig.make();
    app._generate_work_summary();
    EXPECT_EQ(rig.lines().back(), c.line);
    // The page learns why nothing new arrived.
    EXPECT_EQ(app.work_summary_outcome(),
              (Json{{"finished", 1}, {"stored", false}, {"message", c.line}}));
  }
  {
    // A later page that fails ends the generation too: no summary from half a day.
    RecorderRig rig;
    rig.cloud.user_log_pages = {
        Json{{"success", true}, {"data", one_row["data"]}, {"pages", 2}},
        test::fail_result("服务器错误: 502"),
    };
    rig.make()._generate_work_summary();
    EXPECT_EQ(rig.lines().back(), "工作概览：获取日志失败，服务器错误: 502");
    EXPECT_TRUE(rig.vision.text_calls.empty());
  }
  RecorderRig signed_out;
  signed_out.cloud.logged_in = false;
  auto& quiet = signed_out.make();
  quiet._generate_work_summary();
  EXPECT_TRUE(signed_out.lines().empty());
  EXPECT_EQ(quiet.work_summary_outcome()["finished"], 0);
  EXPECT_TRUE(signed_out.cloud.log_queries.empty());
}

TEST(WorkSummaryStartup, ChecksOnceAfterFourSecondsAndGeneratesWhenNeeded) {
  for (bool stale : {true, false}) {
    RecorderRig rig(local_time(2026, 3, 2, 11, 0, 0));  // checks at 11:00:04
    rig.cloud.work_summary =
        Json{{"success", true},
             {"data", {{"generated_at", stale ? "2026-03-02 10:00:03" : "2026-03-02 10:00:04"}}}};
    auto& app = rig.make();
    std::thread check([&] { app._ensure_work_summary_once(); });
    rig.clock.await_waiters(1);
    rig.clock.advance(std::chrono::seconds(4));
    check.join();
    EXPECT_EQ(rig.cloud.summary_queries, std::vector<std::string>{"2026-03-02"});
    if (stale) {
      ASSERT_TRUE(rig.wait_line("工作概览：检测到当日无总结或已超时，立即执行一次..."));
      ASSERT_TRUE(test::wait_for_condition(
          [&] { return rig.cloud.locked(rig.cloud.log_queries).size() == 1; }));
    } else {
      EXPECT_TRUE(rig.lines().empty()) << ::testing::PrintToString(rig.lines());
    }
  }
}

}  // namespace
}  // namespace kestrel
