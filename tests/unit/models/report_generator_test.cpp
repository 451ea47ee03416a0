/*
 * Tests ReportGenerator against a scripted in-memory cloud and a real loopback HTTP server that
 * plays the model endpoint. A run pulls the user's logs page by page, keeps the usable records,
 * and adds idle statistics and the user profile. It then posts one request to the model and writes
 * the task back with its status, content, token count, HTTP status and raw reply, and the cloud
 * receives a save at each status change. The fixture fixes the clock so timestamps and id prefixes
 * are predictable. Further tests cover failures, paging, reports left unfinished by an earlier
 * run, queued submission, and reading and deleting reports.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "kestrel/models/reports/report_generator.h"
#include "kestrel/models/reports/report_prompts.h"
#include "kestrel/util/executor.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace {

// Records every save and answers the report calls from scripted pages.
class FakeReportCloud final : public ReportCloud {
 public:
  std::vector<Json> pages;  // answers of get_user_logs, page 1 first
  // 3540 idle seconds is 0.983 hours, which the prompt shows rounded as 1.0.
  Json idle = {{"success", true},
               {"data", {{"total_idle_seconds", 3540}, {"total_idle_sessions", 4}}}};
  Json profile = {{"name", "张三"}, {"position", "工程师"}};
  // When set, get_idle_stats throws, and a run must then go on without idle figures.
  bool throw_on_idle = false;

  // mu guards the recorded vectors, because in the submission test saves come from the executor's
  // thread while the test thread waits in await_saves.
  std::mutex mu;
  std::condition_variable saved_cv;
  std::vector<Json> saved;
  std::vector<long long> pages_asked;
  std::vector<Json> reports;
  Json reports_answer;
  std::vector<std::string> report_queries;

  // Every call must ask for 100 rows, and page numbers start at 1.
  Json get_user_logs(const std::string&, const std::string&, long long limit,
                     long long page) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(limit, 100);
    pages_asked.push_back(page);
    // Pages beyond the script answer as an empty successful page.
    if (page - 1 < static_cast<long long>(pages.size()))
      return pages[static_cast<size_t>(page - 1)];
    return {{"success", true}, {"data", Json::array()}};
  }
  Json get_idle_stats(const std::string&, const std::string&) override {
    if (throw_on_idle) throw std::runtime_error("idle down");
    return idle;
  }
  Json save_report(const Json& data) override {
    std::lock_guard lock(mu);
    saved.push_back(data);
    saved_cv.notify_all();
    return {{"success", true}};
  }
  // Lists `reports` by status, `limit` per page, unless `reports_answer` is set.
  Json get_reports(long long page, long long limit, const std::string& status) override {
    std::lock_guard lock(mu);
    report_queries.push_back(status + ":" + std::to_string(page));
    // A non-null reports_answer replaces the listing; it is used to make the cloud refuse.
    if (!reports_answer.is_null()) return reports_answer;
    Json matching = Json::array();
    for (const Json& r : reports) {
      if (status.empty() || r["status"] == status) matching.push_back(r);
    }
    const long long total = static_cast<long long>(matching.size());
    Json data = Json::array();
    // Slices one page out of the matches: page 2 with limit 100 over 121 matches yields items 100
    // to 120. pages rounds up (120 rows at 100 per page is 2) and is at least 1.
    for (long long i = (page - 1) * limit; i < std::min(total, page * limit); ++i) {
      data.push_back(matching[static_cast<size_t>(i)]);
    }
    return {{"success", true},
            {"data", data},
            {"total", total},
            {"pages", std::max<long long>(1, (total + limit - 1) / limit)}};
  }
  // "missing" fails and "odd" returns a report that is not an object. Any other id gives a
  // completed report with null content.
  Json get_report(const std::string& id) override {
    if (id == "missing") return {{"success", false}, {"message", "not found"}};
    if (id == "odd") return {{"success", true}, {"report", "text"}};
    return {{"success", true},
            {"report", {{"id", id}, {"status", "completed"}, {"content", nullptr}}}};
  }
  // Only "r1" deletes successfully, and "boom" throws.
  Json delete_report(const std::string& id) override {
    if (id == "boom") throw std::runtime_error("down");
    return {{"success", id == "r1"}};
  }
  Json load_user_config() override { return profile; }
  // Waits (in real time, bounded) until `n` saves have arrived.
  bool await_saves(size_t n) {
    std::unique_lock lock(mu);
    // The predicate is rechecked after each notify, and the wait gives up after 20 s, so a hung
    // run fails the test instead of blocking it.
    return saved_cv.wait_for(lock, std::chrono::seconds(20), [&] { return saved.size() >= n; });
  }
  std::string get_device_id() override { return "dev-1"; }
};

// The model endpoint on loopback, answering with one scripted reply per request.
class ModelServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  ModelServer() {
    // Every request gets the single current reply, and its body and Authorization header are
    // recorded in arrival order.
    server_.Post("/api/v3/responses", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back(req.body);
      auth_.push_back(req.get_header_value("Authorization"));
      res.status = reply_.status;
      res.set_content(reply_.body, reply_.type);
    });
    // Binding to any free loopback port before the listening thread starts means url() is known at
    // once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and the join would never return.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop ends listen_after_bind, which lets the thread join.
  ~ModelServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v3/responses";
  }
  void set(Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  // Until set is called, the reply is status 200 with an empty JSON-typed body.
  Reply reply_;
  std::vector<std::string> requests_, auth_;
};

// A reasoning item comes before the assistant message, so the generator has to pick the message's
// output_text.
Json answer(const std::string& text, long long tokens = 321) {
  return {{"model", "doubao-seed-2-0-pro-260215"},
          {"output",
           {{{"type", "reasoning"}, {"summary", {{{"type", "summary_text"}, {"text", "思考"}}}}},
            {{"type", "message"},
             {"role", "assistant"},
             {"content", {{{"type", "output_text"}, {"text", text}}}}}}},
          {"usage", {{"total_tokens", tokens}}}};
}

// pages is the total page count that tells the generator when to stop fetching.
Json page(std::vector<Json> rows, int pages) {
  return {{"success", true}, {"data", rows}, {"pages", pages}};
}

// llm_skipped false with analysis text makes the row a usable record.
Json row(const std::string& at, const std::string& analysis) {
  return {{"recorded_at", at}, {"analysis", analysis}, {"llm_skipped", false}};
}

class ReportGeneratorTest : public ::testing::Test {
 protected:
  // The fixed wall time yields the "20260301090807" part of task ids and every completed_at.
  // Members are built in declaration order, so model exists before settings() reads its url and
  // generator is built last.
  ReportGeneratorTest()
      : http(make_http_client()),
        clock(Clock::WallTime(std::chrono::seconds(1772327287))),  // 2026-03-01 09:08:07 +08
        generator(cloud, *http, clock, settings()) {}

  ReportModelSettings settings() {
    ReportModelSettings s;
    s.endpoint = model.url();
    // These lambdas read the fixture members when called, so a test can change system_prompt or
    // fallback_key after the generator is built.
    s.system_prompt = [this] { return system_prompt; };
    s.fallback_api_key = [this] { return fallback_key; };
    s.timeout = std::chrono::seconds(5);
    return s;
  }

  ReportTask new_task(const std::string& type = "daily") {
    ReportTask t;
    t.id = "report_20260301090807_00000000";
    t.report_type = type;
    t.start_date = "2026-03-01";
    t.end_date = "2026-03-01";
    t.title = report_type_label(type) + " 2026-03-01 ~ 2026-03-01";
    return t;
  }

  void run(ReportTask& t, const std::string& key = "sk-test") {
    generator.generate_report_task(
        t, [this](const std::string& s) { lines.push_back(s); }, key);
  }

  FakeReportCloud cloud;
  ModelServer model;
  std::unique_ptr<HttpClient> http;
  FakeClock clock;
  std::string system_prompt;
  std::string fallback_key;
  ReportGenerator generator;
  std::vector<std::string> lines;
};

// The model's own first heading is replaced by one built from the profile name, the report label
// and the date range, followed by the position line. The indented second heading loses its
// indentation.
TEST_F(ReportGeneratorTest, GeneratesAReportEndToEnd) {
  cloud.pages = {page({row("2026-03-01T09:00:00.000+08:00", "写代码"),
                       {{"recorded_at", "2026-03-01T09:05:00"}, {"llm_skipped", true}}},
                      2),
                 page({row("2026-03-01T10:00:00.000+08:00", "开会")}, 2)};
  model.set({200, answer("# 日报标题\n\n  ## 今日工作\n- 写代码").dump()});
  ReportTask t = new_task();
  // Spaces around the key are trimmed before it is sent as a Bearer token.
  run(t, "  sk-test  ");

  EXPECT_EQ(t.status, "completed");
  EXPECT_EQ(
      t.content,
      "# 张三工作总结日报（2026-03-01 ~ 2026-03-01）\n**岗位**：工程师\n\n## 今日工作\n- 写代码");
  EXPECT_FALSE(t.error);
  // logs_count counts all three fetched rows, the skipped one included, while the prompt receives
  // only the two usable records.
  EXPECT_EQ(t.logs_count, 3);
  EXPECT_EQ(t.token_used, 321);
  EXPECT_EQ(t.api_http_status, 200);
  EXPECT_EQ(t.model, "doubao-seed-2-0-pro-260215");
  EXPECT_EQ(t.system_prompt, std::string(DEFAULT_REPORT_SYSTEM_PROMPT));
  EXPECT_EQ(t.completed_at, "2026-03-01T09:08:07.000+08:00");
  // Written back with ", " and ": ", non-ASCII as is.
  EXPECT_EQ(t.raw_response, dump_spaced(answer("# 日报标题\n\n  ## 今日工作\n- 写代码")));
  EXPECT_NE(t.raw_response->find("\"text\": \"思考\""), std::string::npos);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "开始生成「日报 2026-03-01 ~ 2026-03-01」",
                       "已拉取 2 条日志（第 1/2 页）",
                       "已拉取 3 条日志（第 2/2 页）",
                       "共 3 条原始日志，开始压缩...",
                       "压缩后剩余 2 条有效记录",
                       "正在调用 AI 生成报告，请稍候...",
                       "日报 2026-03-01 ~ 2026-03-01 生成完成",
                   }));

  // Saved as running, then completed; the id travels as report_id, last.
  ASSERT_EQ(cloud.saved.size(), 2u);
  EXPECT_EQ(cloud.saved[0]["status"], "running");
  EXPECT_EQ(cloud.saved[1]["status"], "completed");
  EXPECT_FALSE(cloud.saved[1].contains("id"));
  // The saved JSON has no id member; the task id travels as its final report_id member.
  EXPECT_EQ(cloud.saved[1].back(), "report_20260301090807_00000000");
  EXPECT_EQ((--cloud.saved[1].end()).key(), "report_id");

  // The request: the pro model, the system message first, then the prompt.
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(model.auth()[0], "Bearer sk-test");
  const Json body = Json::parse(model.requests()[0]);
  EXPECT_EQ(body["model"], "doubao-seed-2-0-pro-260215");
  EXPECT_EQ(body["thinking"], Json({{"type", "disabled"}}));
  ASSERT_EQ(body["input"].size(), 2u);
  EXPECT_EQ(body["input"][0]["role"], "system");
  EXPECT_EQ(body["input"][0]["content"][0]["type"], "input_text");
  EXPECT_EQ(body["input"][1]["role"], "user");
  const std::string prompt = body["input"][1]["content"][0]["text"];
  // Records appear as local "YYYY-MM-DD HH:MM - analysis" lines in time order; the skipped row is
  // left out.
  EXPECT_NE(prompt.find("2026-03-01 09:00 - 写代码\n2026-03-01 10:00 - 开会"), std::string::npos);
  EXPECT_NE(prompt.find("**区间总闲置时长**：1.0 小时（约 4 次）"), std::string::npos);
  EXPECT_NE(prompt.find("**活动记录总数**：2 条"), std::string::npos);
}

// An empty profile gives a heading without a name and no position line. A throwing idle call
// leaves the idle figures out of the prompt, and a heading-only reply leaves just the new heading
// and a blank line.
TEST_F(ReportGeneratorTest, HeadingOnlyReplyAndCloudPrompt) {
  cloud.pages = {page({row("2026-03-01T09:00", "x")}, 1)};
  cloud.profile = Json::object();
  cloud.throw_on_idle = true;
  system_prompt = "自定义提示";
  Json reply = answer("  # 只有标题");
  reply["usage"]["total_tokens"] = 1e300;  // no counter holds it: read as none
  model.set({200, reply.dump()});
  ReportTask t = new_task();
  run(t);
  EXPECT_EQ(t.status, "completed");
  EXPECT_EQ(t.content, "# 工作总结日报（2026-03-01 ~ 2026-03-01）\n\n");
  EXPECT_EQ(t.token_used, 0);
  EXPECT_EQ(t.system_prompt, "自定义提示");
  const Json body = Json::parse(model.requests()[0]);
  EXPECT_EQ(body["input"][0]["content"][0]["text"], "自定义提示");
  EXPECT_EQ(std::string(body["input"][1]["content"][0]["text"]).find("区间总闲置时长"),
            std::string::npos);
}

// api_http_status stays unset when a run ends before any model call (no records), is 0 when no key
// is available, and holds the HTTP status otherwise. raw_response is the re-spaced body when it
// parsed, the raw text when it did not, and absent for an empty body. A message in the error body
// becomes the error; otherwise the body itself does.
TEST_F(ReportGeneratorTest, FailuresEndTheTaskAsFailed) {
  struct Case {
    std::string name;
    std::vector<Json> pages;
    std::string key, fallback;
    ModelServer::Reply reply;
    std::string error;
    std::optional<long long> status;
    std::optional<std::string> raw;
  };
  const std::vector<Json> one = {page({row("2026-03-01T09:00", "x")}, 1)};
  std::vector<Case> cases = {
      {"no records", {}, "k", "", {}, "未找到该时间段的日志记录", std::nullopt, std::nullopt},
      {"no key", one, "  ", "", {}, MISSING_ARK_KEY_ERROR, 0, std::nullopt},
      {"not JSON",
       one,
       "k",
       "",
       {200, "<html>busy</html>", "text/html"},
       "响应非 JSON 或解析失败",
       200,
       "<html>busy</html>"},
      {"server error",
       one,
       "k",
       "",
       {500, R"({"error":{"message":"内部错误"}})"},
       "内部错误",
       500,
       R"({"error": {"message": "内部错误"}})"},
      {"error without message",
       one,
       "",
       "fallback",
       {502, R"({"error":"bad"})"},
       R"({"error":"bad"})",
       502,
       R"({"error": "bad"})"},
      {"nested too deep to walk",
       one,
       "k",
       "",
       {200, std::string(100000, '[') + std::string(100000, ']')},
       "响应非 JSON 或解析失败",
       200,
       std::string(100000, '[') + std::string(100000, ']')},
      {"empty 500",
       one,
       "k",
       "",
       {500, "", "text/plain"},
       "AI 调用失败，状态码 500",
       500,
       std::nullopt},
      {"no answer",
       one,
       "k",
       "",
       {200, answer("   ").dump()},
       "响应中未解析到文本",
       200,
       dump_spaced(answer("   "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.pages = c.pages;
    fallback_key = c.fallback;
    model.set(c.reply);
    lines.clear();
    ReportTask t = new_task("weekly");
    run(t, c.key);
    EXPECT_EQ(t.status, "failed");
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(t.api_http_status, c.status);
    EXPECT_EQ(t.raw_response, c.raw);
    EXPECT_EQ(t.completed_at, "2026-03-01T09:08:07.000+08:00");
    EXPECT_FALSE(t.content);
    EXPECT_EQ(t.token_used, 0);
    EXPECT_EQ(cloud.saved.back()["status"], "failed");
    // Without records the failure line has no task label; otherwise it is prefixed with the report
    // label and date range.
    const std::string expected_line = c.pages.empty()
                                          ? "生成失败：" + c.error
                                          : "周报 2026-03-01 ~ 2026-03-01 生成失败：" + c.error;
    EXPECT_EQ(lines.back(), expected_line);
  }
  // The fallback key was used where the given one was blank.
  EXPECT_EQ(model.auth().back(), "Bearer k");
  bool used_fallback = false;
  for (const auto& a : model.auth()) used_fallback |= a == "Bearer fallback";
  EXPECT_TRUE(used_fallback);
}

// With nothing expected to listen on port 1, the request fails before any HTTP status. The model
// name is still recorded and the error is non-empty.
TEST_F(ReportGeneratorTest, TransportFailureHasStatusZero) {
  cloud.pages = {page({row("2026-03-01T09:00", "x")}, 1)};
  ReportModelSettings s = settings();
  s.endpoint = "http://127.0.0.1:1/api/v3/responses";
  ReportGenerator unreachable(cloud, *http, clock, s);
  ReportTask t = new_task();
  unreachable.generate_report_task(t, {}, "k");
  EXPECT_EQ(t.status, "failed");
  EXPECT_EQ(t.api_http_status, 0);
  EXPECT_FALSE(t.raw_response);
  EXPECT_EQ(t.model, "doubao-seed-2-0-pro-260215");
  ASSERT_TRUE(t.error);
  EXPECT_FALSE(t.error->empty());
}

// The page count comes from the first page, and a missing count means one page. An empty page
// stops the fetch early. A failed page ends fetching, keeps the rows already fetched and reports
// the cloud's message, or an unknown-error text when there is none.
TEST_F(ReportGeneratorTest, PagedFetchKeepsWhatArrived) {
  struct Case {
    std::string name;
    std::vector<Json> pages;
    size_t rows;
    std::vector<long long> asked;
    std::string last_line;
  };
  std::vector<Case> cases = {
      {"stops at the page count",
       {page({row("a", "1")}, 3), page({row("b", "2")}, 3), page({row("c", "3")}, 3),
        page({row("d", "4")}, 3)},
       3,
       {1, 2, 3},
       "已拉取 3 条日志（第 3/3 页）"},
      {"empty page ends early",
       {page({row("a", "1")}, 5), page({}, 5)},
       1,
       {1, 2},
       "已拉取 1 条日志（第 1/5 页）"},
      {"failure after the first page",
       {page({row("a", "1")}, 2), {{"success", false}, {"message", "超时"}}},
       1,
       {1, 2},
       "拉取日志失败：超时"},
      {"failure without message", {{{"success", false}}}, 0, {1}, "拉取日志失败：未知错误"},
      {"missing page count is one page",
       {{{"success", true}, {"data", {row("a", "1")}}}, page({row("b", "2")}, 2)},
       1,
       {1},
       "已拉取 1 条日志（第 1/1 页）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.pages = c.pages;
    cloud.pages_asked.clear();
    lines.clear();
    auto rows = generator.fetch_all_user_logs("2026-03-01", "2026-03-03",
                                              [this](const std::string& s) { lines.push_back(s); });
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(cloud.pages_asked, c.asked);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
  }
}

// Pending and running reports of this device are marked failed with the interruption error and the
// fixed time, keeping their other fields, null included. The other device's running report, the
// completed one and this generator's own pending task stay untouched. Pending reports are listed
// page by page before running ones.
TEST_F(ReportGeneratorTest, ReportsAnEarlierRunLeftUnfinishedAreMarkedFailed) {
  auto report = [](const std::string& id, const std::string& status, const std::string& device) {
    ReportTask t;
    t.id = id;
    t.status = status;
    t.title = "日报 2026-02-27 ~ 2026-02-27";
    t.created_at = "2026-02-27T18:00:00.000+08:00";
    t.device_id = device;
    t.logs_count = std::nullopt;  // a null the cloud holds stays null
    return t.to_dict();
  };
  // 120 queued reports (two pages), one that was being written, and what must stay.
  for (int i = 0; i < 120; ++i) {
    cloud.reports.push_back(report("report_p" + std::to_string(i), "pending", "dev-1"));
  }
  cloud.reports.push_back(report("report_run", "running", "dev-1"));
  cloud.reports.push_back(report("report_other_pc", "running", "dev-2"));
  cloud.reports.push_back(report("report_done", "completed", "dev-1"));
  // A report of this run, still queued: its worker will come to it.
  const std::string own = generator.submit_report_task(
      "2026-03-01", "2026-03-01", "daily", [](const std::string&) {}, "k",
      [](std::function<void()>) { return true; });
  {
    std::lock_guard lock(cloud.mu);
    cloud.reports.push_back(cloud.saved.back());
    cloud.reports.back()["id"] = own;
    cloud.saved.clear();
  }

  // 120 pending plus report_run make 121.
  EXPECT_EQ(generator.fail_interrupted_reports(), 121u);
  EXPECT_EQ(cloud.report_queries,
            (std::vector<std::string>{"pending:1", "pending:2", "running:1"}));
  ASSERT_EQ(cloud.saved.size(), 121u);
  for (const Json& saved : cloud.saved) {
    SCOPED_TRACE(saved.dump());
    EXPECT_EQ(saved["status"], "failed");
    EXPECT_EQ(saved["error"], "生成中断：应用已退出");
    EXPECT_EQ(saved["completed_at"], "2026-03-01T09:08:07.000+08:00");
    EXPECT_EQ(saved["title"], "日报 2026-02-27 ~ 2026-02-27");
    EXPECT_EQ(saved["logs_count"], nullptr);
    EXPECT_EQ(saved["device_id"], "dev-1");
    EXPECT_NE(saved["report_id"], own);
  }
  EXPECT_EQ(cloud.saved.back()["report_id"], "report_run");

  // A listing the cloud refuses marks nothing.
  cloud.saved.clear();
  cloud.reports_answer = {{"success", false}, {"message", "未登录"}};
  EXPECT_EQ(generator.fail_interrupted_reports(), 0u);
  EXPECT_TRUE(cloud.saved.empty());
}

// A one-thread executor runs the queued work. The test waits for the pending, running and
// completed saves, then shuts the pool down before reading them.
TEST_F(ReportGeneratorTest, SubmissionQueuesTheGeneration) {
  cloud.pages = {page({row("2026-03-01T09:00", "x")}, 1)};
  model.set({200, answer("正文").dump()});
  Executor pool(1, "reports");
  std::mutex mu;
  std::vector<std::string> seen;
  const std::string id = generator.submit_report_task(
      "2026-03-01", "2026-03-07", "weekly",
      [&](const std::string& s) {
        std::lock_guard lock(mu);
        seen.push_back(s);
      },
      "k", [&pool](std::function<void()> work) { return pool.submit(std::move(work)); });
  ASSERT_TRUE(cloud.await_saves(3));  // pending, running, completed
  pool.shutdown();
  // Holding both locks keeps the callback and the cloud from changing while the results are read.
  std::lock_guard lock(mu);
  std::lock_guard saves(cloud.mu);
  EXPECT_EQ(cloud.saved[0]["status"], "pending");
  EXPECT_EQ(cloud.saved[0]["report_id"], id);
  EXPECT_EQ(cloud.saved[0]["device_id"], "dev-1");
  EXPECT_EQ(cloud.saved[0]["title"], "周报 2026-03-01 ~ 2026-03-07");
  EXPECT_EQ(cloud.saved[0]["created_at"], "2026-03-01T09:08:07.000+08:00");
  // The id is "report_", the clock time as yyyymmddHHMMSS, "_" and eight hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("report_20260301090807_[0-9a-f]{8}"))) << id;
  EXPECT_EQ(cloud.saved[2]["status"], "completed");
  EXPECT_EQ(cloud.saved[2]["content"],
            "# 张三工作总结周报（2026-03-01 ~ 2026-03-07）\n**岗位**：工程师\n\n正文");
  EXPECT_EQ(seen.front(), "报告任务已创建：周报 2026-03-01 ~ 2026-03-07");
}

// A null content stays empty, and a failed lookup or a report that is not an object gives nothing.
// delete_report returns the cloud's success flag, and false when the call throws.
TEST_F(ReportGeneratorTest, ReadingAndDeletingReports) {
  auto found = generator.get_report_by_id("r1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "completed");
  EXPECT_FALSE(found->content);
  EXPECT_FALSE(generator.get_report_by_id("missing"));
  EXPECT_FALSE(generator.get_report_by_id("odd"));
  EXPECT_TRUE(generator.delete_report("r1"));
  EXPECT_FALSE(generator.delete_report("r2"));
  EXPECT_FALSE(generator.delete_report("boom"));
}

}  // namespace
}  // namespace kestrel
