/*
 * Tests the activity log model. It covers parsing recorded_at strings in ISO 8601 forms into
 * instants, deriving a log's behaviour text and error, month arithmetic, the candidate log
 * folders, listing and loading activity_*.json entries by id, and the cleanup that strips
 * llm_request_body from stored logs. Parsed instants are checked through local_micro, which
 * formats them in the local zone. Every expected time in the parse table is therefore local
 * wall-clock time, not UTC.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/logs/recorded_at.h"
#include "kestrel/util/time.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// Local (Asia/Shanghai) "YYYY-MM-DD HH:MM:SS.ffffff" of an instant.
std::string local_micro(LogTime t) {
  // Flooring to whole seconds leaves the sub-second remainder, whose tick count is printed below
  // as the six-digit fraction.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto us = (t - secs).count();
  const std::tm tm = local_tm_of(t);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from zero, so 2026 arrives as 126 and March as 2.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(us));
  return buf;
}

// A worked offset case: "20260305T010701,25-0130" is 01:07:01.25 at UTC-01:30, which is
// 02:37:01.25 UTC and 10:37:01.25 at UTC+8. Likewise "+05:30:30" turns 09:07:01 into 03:36:31 UTC
// and 11:36:31 local.
TEST(RecordedAt, ParsesIsoForms) {
  struct Case {
    const char* in;
    const char* local;  // nullptr: rejected
  } cases[] = {
      {"2026-03-05T09:07:01.123+08:00", "2026-03-05 09:07:01.123000"},
      {"2026-03-05T01:07:01Z", "2026-03-05 09:07:01.000000"},
      {"2026-03-05T01:07:01.5z", nullptr},  // only the capital letter stands for UTC
      {"2026-03-05 09:07:01", "2026-03-05 09:07:01.000000"},  // no offset: local time
      {"2026-03-05", "2026-03-05 00:00:00.000000"},
      {"20260305", "2026-03-05 00:00:00.000000"},
      {"20260305T010701Z", "2026-03-05 09:07:01.000000"},
      {"20260305T010701,25-0130", "2026-03-05 10:37:01.250000"},
      {"2026-03-05T09:07", "2026-03-05 09:07:00.000000"},
      {"2026-03-05T09", "2026-03-05 09:00:00.000000"},
      {"2026-03-05T09+09", "2026-03-05 08:00:00.000000"},
      {"2026-03-05T23:30:00-05:00", "2026-03-06 12:30:00.000000"},
      {"2026-03-05T09:07:01.1234567+08:00", "2026-03-05 09:07:01.123456"},
      {"2026-03-05T09:07:01+05:30:30", "2026-03-05 11:36:31.000000"},
      {"2024-02-29T12:00:00", "2024-02-29 12:00:00.000000"},
      {"2023-02-29T12:00:00", nullptr},
      {"2026-13-01", nullptr},
      {"2026-03-05T24:00:00", nullptr},
      {"2026-03-05T09:60", nullptr},
      {"2026-03-05T09:07:01+24:00", nullptr},
      {"2026-03-05T09:07:01.", nullptr},
      {"2026-03-05T09:0701", nullptr},
      {"2026-0305", nullptr},
      {"2026-03-05X09:07", nullptr},
      {"2026-03-05T09:07:01+08:00 ", nullptr},
      {" 2026-03-05", nullptr},
      {"0000-01-01", nullptr},
      {"1013-03-05 09:07Z", "1013-03-05 17:12:43.000000"},  // local mean time of Shanghai
      {"9999-12-31T23:59:59.999999", "9999-12-31 23:59:59.999999"},
      {"9999-12-31T23:59:59-01:00", nullptr},  // past the last four-digit year locally
      {"yesterday", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  // Rejected inputs must give no value at all. Accepted ones are compared to the microsecond, and
  // the seven-digit fraction .1234567 shows the extra digit is cut, not rounded.
  for (const auto& c : cases) {
    auto t = parse_recorded_at(Json(c.in));
    if (c.local == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(local_micro(*t), c.local) << c.in;
  }
  // Only JSON strings are parsed; null and numbers give nothing.
  EXPECT_FALSE(parse_recorded_at(Json(nullptr)));
  EXPECT_FALSE(parse_recorded_at(Json(1772672821)));
}

TEST(RecordedAt, NaiveTimeFollowsTheLocalZone) {
  {
    // TZ takes effect only once tzset re-reads it. Noon reads as 16:00Z in July and 17:00Z in
    // January, so the offset for a time without a zone is chosen per date, daylight saving
    // included.
    test::ScopedEnv tz("TZ", "America/New_York");
    tzset();
    auto summer = parse_recorded_at(Json("2026-07-01T12:00:00"));
    auto winter = parse_recorded_at(Json("2026-01-01T12:00:00"));
    ASSERT_TRUE(summer && winter);
    EXPECT_EQ(*summer, *parse_recorded_at(Json("2026-07-01T16:00:00Z")));
    EXPECT_EQ(*winter, *parse_recorded_at(Json("2026-01-01T17:00:00Z")));
  }
  // The ScopedEnv has restored TZ by now, and tzset must run again so later tests see the original
  // zone.
  tzset();
}

TEST(ActivityLog, BehaviourText) {
  struct Case {
    Json data;
    const char* text;
    const char* error;
  } cases[] = {
      {{{"analysis", "  在写代码  "}, {"api_error", "ignored"}}, "在写代码", ""},
      {{{"analysis", " \u3000"}, {"llm_skipped", true}}, "（本条未进行模型分析）", ""},
      {{{"llm_skipped", true}, {"api_error", " 超时 "}}, "超时", "超时"},
      {{{"llm_skipped", 1}, {"llm_skip_reason", " 闲置 "}, {"llm_skip_note", "note"}},
       "[跳过] 闲置\nnote",
       ""},
      {{{"llm_skipped", "yes"}, {"llm_skip_note", "only note"}, {"api_error", "e"}},
       "only note",
       "e"},
      {{{"llm_skipped", 0}, {"api_error", "boom"}}, "[错误] boom", "boom"},
      {{{"llm_skipped", Json::array()}, {"llm_skip_reason", "r"}}, "（无行为描述）", ""},
      {{{"analysis", 12}, {"api_error", 5}}, "（无行为描述）", ""},
      {Json::object(), "（无行为描述）", ""},
  };
  // Non-blank trimmed analysis wins and yields no error. llm_skipped counts as set for true, 1 and
  // "yes" but not for 0 or an empty array. When it is set, the tagged reason and the note, joined
  // by a newline, beat the api_error text, yet that error is still returned. When it is unset, an
  // api_error is shown with its tag. Non-string fields count as absent.
  for (const auto& c : cases) {
    auto [text, error] = behavior_from_log_data(c.data);
    EXPECT_EQ(text, c.text) << c.data.dump();
    EXPECT_EQ(error, c.error) << c.data.dump();
  }
}

// Negative shifts borrow whole years: 2024-01 minus 25 months is 2021-12. Year 0 minus one month
// gives year -1, so years below 1 are not clamped.
TEST(ActivityLog, AddMonth) {
  struct Case {
    long long y;
    int m;
    long long d, ey;
    int em;
  } cases[] = {
      {2024, 1, -1, 2023, 12}, {2024, 12, 1, 2025, 1},  {2024, 3, -15, 2022, 12},
      {2024, 5, 0, 2024, 5},   {2024, 1, -24, 2022, 1}, {2024, 1, -25, 2021, 12},
      {2024, 6, 30, 2026, 12}, {0, 1, -1, -1, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_month(c.y, c.m, c.d), std::make_pair(c.ey, c.em))
        << c.y << "-" << c.m << "+" << c.d;
  }
}

// Parent folders are created first because the tests write into folders that do not exist yet;
// binary mode keeps the bytes exactly as given.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The given folder comes first, then the fixed data folder under home.
TEST(ActivityLog, CandidateFolders) {
  const fs::path home = "/home/u";
  EXPECT_EQ(candidate_log_dirs("/data/log", home),
            (std::vector<fs::path>{"/data/log",
                                   "/home/u/Library/Application Support/VantorActivity/log"}));
  // The macOS data folder is LOG_DIR itself: listed once.
  EXPECT_EQ(candidate_log_dirs("/home/u/Library/Application Support/VantorActivity/log/", home),
            (std::vector<fs::path>{"/home/u/Library/Application Support/VantorActivity/log/"}));
  // A leading ~ in the given folder is expanded against the home argument, not the process
  // environment.
  EXPECT_EQ(candidate_log_dirs("~/x/log", home),
            (std::vector<fs::path>{"/home/u/x/log",
                                   "/home/u/Library/Application Support/VantorActivity/log"}));
}

// Folder a holds two log files plus decoys: a name without the prefix, a wrong extension and a
// folder named like a log file. b repeats one of a's names with different contents.
TEST(ActivityLog, ListsAndReadsEntries) {
  test::TempDir tmp;
  const fs::path a = tmp / "a";
  const fs::path b = tmp / "b";
  write_file(a / "activity_20260305_090701.json",
             R"({"recorded_at":"2026-03-05T01:07:01Z","analysis":"写周报","model":"m1",)"
             R"("capture_trigger":"enter_key","manual_capture":1})");
  write_file(a / "activity_20260305_090700_2.json", R"({"recorded_at":"bad"})");
  write_file(a / "notes.json", "{}");
  write_file(a / "activity_x.txt", "{}");
  fs::create_directories(a / "activity_dir.json");
  write_file(b / "activity_20260101_000000.json",
             R"({"recorded_at":"2026-01-01T00:00:00+08:00","llm_skipped":true,"model":5})");
  write_file(b / "activity_20260305_090701.json", R"({"recorded_at":"2026-03-05"})");

  // Only the two real logs are listed, in name order, so "_090700_2" precedes "_090701".
  EXPECT_EQ(iter_activity_log_paths(a),
            (std::vector<fs::path>{a / "activity_20260305_090700_2.json",
                                   a / "activity_20260305_090701.json"}));
  // A missing folder is skipped and the folders' results are concatenated; the name found in both
  // a and b is counted twice.
  EXPECT_EQ(iter_activity_log_paths(std::vector<fs::path>{tmp / "missing", a, b}).size(), 4u);
  // A path naming a file rather than a folder lists nothing.
  EXPECT_TRUE(iter_activity_log_paths(a / "notes.json").empty());

  // display_time and day come from recorded_at converted to local time (01:07:01Z becomes
  // 09:07:01), and manual_capture 1 reads as true.
  auto e = log_entry_from_path(a / "activity_20260305_090701.json");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "activity_20260305_090701");
  EXPECT_EQ(e->display_time, "2026-03-05 09:07:01");
  EXPECT_EQ(e->day, "2026-03-05");
  EXPECT_EQ(e->analysis, "写周报");
  EXPECT_EQ(e->model, "m1");
  EXPECT_EQ(e->trigger, "enter_key");
  EXPECT_TRUE(e->manual_capture);

  // The first folder holding the name decides, even when its file is unusable.
  const std::vector<fs::path> folders{a, b};
  auto first = load_log_entry_by_id("activity_20260305_090701", folders);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, a / "activity_20260305_090701.json");
  auto from_b = load_log_entry_by_id("activity_20260101_000000", folders);
  ASSERT_TRUE(from_b);
  // A non-string model reads as empty, and a skipped log without analysis gets the skipped
  // placeholder as its analysis.
  EXPECT_EQ(from_b->model, "");
  EXPECT_EQ(from_b->analysis, "（本条未进行模型分析）");
  // The only file with this name has recorded_at "bad", so loading it gives nothing.
  EXPECT_FALSE(load_log_entry_by_id("activity_20260305_090700_2", folders));
  // A folder with a matching name is not loaded as an entry.
  EXPECT_FALSE(load_log_entry_by_id("activity_dir", folders));
}

// Each file fails for a different reason: an array, broken JSON, a byte inside a string that the
// parser rejects, bytes before the opening brace, a null recorded_at and an empty file.
TEST(ActivityLog, UnusableFilesAndIdsGiveNothing) {
  test::TempDir tmp;
  const fs::path dir = tmp / "log";
  write_file(dir / "activity_1.json", "[1,2]");
  write_file(dir / "activity_2.json", "{not json");
  write_file(dir / "activity_3.json", "{\"recorded_at\":\"2026-01-01\",\"analysis\":\"\xff\"}");
  write_file(dir / "activity_4.json", "\xEF\xBB\xBF{\"recorded_at\":\"2026-01-01\"}");
  write_file(dir / "activity_5.json", "{\"recorded_at\":null}");
  write_file(dir / "activity_6.json", "");
  for (int i = 1; i <= 6; ++i) {
    EXPECT_FALSE(log_entry_from_path(dir / ("activity_" + std::to_string(i) + ".json"))) << i;
  }
  EXPECT_FALSE(log_entry_from_path(dir / "activity_missing.json"));

  // A file outside the folder that a crafted id would name.
  write_file(tmp / "activity_secret.json", "{\"recorded_at\":\"2026-01-01\"}");
  const std::vector<fs::path> folders{dir};
  // Rejected ids include path separators of either kind, a bare prefix, wrong case, text before
  // the prefix, a trailing space, non-ASCII and an absolute path. Loading must fail for each of
  // them, even where a matching file exists outside the folder.
  for (const char* id : {"activity_../activity_secret", "..\\activity_secret", "activity_a/b",
                         "activity_a\\b", "activity_", "Activity_1", "x_activity_1", "activity_1 ",
                         "activity_\xe4\xb8\xad", "/tmp/activity_1"}) {
    EXPECT_FALSE(is_valid_log_id(id)) << id;
    EXPECT_FALSE(load_log_entry_by_id(id, folders)) << id;
  }
  // After the prefix, digits, underscores, a dot and a hyphen are accepted.
  EXPECT_TRUE(is_valid_log_id("activity_20260101_000000_3.x-y"));
}

// Of four files, one has a 3 MiB request body among other members, one has a null body, one lacks
// the member and one does not parse. Only the first two count as cleaned.
TEST(ActivityLog, RequestBodyCleanupRewritesOnlyWhatItMust) {
  test::TempDir tmp;
  const fs::path dir = tmp / "log";
  const std::string big(3 * 1024 * 1024, 'x');
  write_file(dir / "activity_1.json",
             "{\"recorded_at\": \"2026-01-01\", \"llm_request_body\": {\"input\": \"" + big +
                 "\"}, \"analysis\": \"中文\", \"z\": 1}");
  write_file(dir / "activity_2.json",
             "{\"recorded_at\": \"2026-01-01\", \"llm_request_body\": null}");
  const std::string untouched = "{\"recorded_at\":\"2026-01-01\"}";
  write_file(dir / "activity_3.json", untouched);
  write_file(dir / "activity_4.json", "{broken");

  std::vector<std::string> lines;
  auto result =
      run_llm_request_body_cleanup({dir}, [&](const std::string& s) { lines.push_back(s); });
  EXPECT_EQ(result.cleaned, 2);
  ASSERT_EQ(lines.size(), 1u);
  // The freed size is reported in MB to one decimal; the 3 MiB body plus the small null member
  // rounds to 3.0.
  EXPECT_EQ(lines[0], "已清理 2 条旧日志中的 LLM 请求体，释放约 3.0 MB");
  EXPECT_EQ(*read_text_file(dir / "activity_1.json"),
            "{\n  \"recorded_at\": \"2026-01-01\",\n  \"analysis\": \"中文\",\n  \"z\": 1\n}");
  // A file without the member, or one that fails to parse, keeps its exact bytes, and no .tmp file
  // is left after the rewrite.
  EXPECT_EQ(*read_text_file(dir / "activity_3.json"), untouched);
  EXPECT_EQ(*read_text_file(dir / "activity_4.json"), "{broken");
  EXPECT_FALSE(fs::exists(dir / "activity_1.json.tmp"));

  // Nothing left to clean: no status line.
  lines.clear();
  // A second run finds nothing to remove and emits no status line.
  EXPECT_EQ(run_llm_request_body_cleanup({dir}, [&](const std::string& s) { lines.push_back(s); })
                .cleaned,
            0);
  EXPECT_TRUE(lines.empty());
}

// Bytes are divided by 1048576 and rounded to one decimal. 1572864 is exactly 1.5, and 104857 is
// just under 0.1 yet shows 0.1, so the value is rounded rather than truncated.
TEST(ActivityLog, CleanupStatusTextRoundsToOneDecimal) {
  EXPECT_EQ(cleanup_status_text(1, 0), "已清理 1 条旧日志中的 LLM 请求体，释放约 0.0 MB");
  EXPECT_EQ(cleanup_status_text(3, 1572864), "已清理 3 条旧日志中的 LLM 请求体，释放约 1.5 MB");
  EXPECT_EQ(cleanup_status_text(3, 104857), "已清理 3 条旧日志中的 LLM 请求体，释放约 0.1 MB");
}

// Only the first start on a RequestBodyCleanup returns true. A status callback that throws is
// called once and does not stop the file from being rewritten.
TEST(ActivityLog, CleanupStartsOnceAndToleratesAThrowingStatus) {
  test::TempDir tmp;
  const fs::path dir = tmp / "log";
  write_file(dir / "activity_1.json", "{\"llm_request_body\": 1}");
  RequestBodyCleanup cleanup;
  std::mutex mu;
  int calls = 0;
  // The lock lets the count be read after wait_finished, whichever thread ran the callback.
  auto status = [&](const std::string&) {
    std::lock_guard lock(mu);
    ++calls;
    throw std::runtime_error("status sink failed");
  };
  EXPECT_TRUE(cleanup.start({dir}, status));
  EXPECT_FALSE(cleanup.start({dir}, status));
  // Blocks until the started run ends, so the file check below sees its result.
  cleanup.wait_finished();
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*read_text_file(dir / "activity_1.json"), "{}");
}

}  // namespace
}  // namespace kestrel
