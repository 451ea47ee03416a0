/*
 * Checks the shared helpers against fixed inputs: Unicode-aware trimming and code-point counting,
 * loose conversion of JSON values to integers, JSON file reading and writing with a nesting limit,
 * local time formatting and day ends, a StopEvent driven by a FakeClock, and the Executor's
 * completion callbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "kestrel/util/clock.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/executor.h"
#include "kestrel/util/json.h"
#include "kestrel/util/stop_event.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(Text, StripFollowsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc \n", "abc"},    {"\u3000中文\u3000", "中文"},
      {"\u00a0x\u2003", "x"}, {"\t\r\n", ""},
      {"a b", "a b"},         {"", ""},
      {"\xff ", "\xff"},  // an invalid byte is kept, the blank after it goes
  };
  // Trims Unicode white space such as ideographic and no-break spaces at both ends, keeps inner
  // spaces, and keeps an invalid byte while still dropping the blank after it.
  for (const auto& c : cases) EXPECT_EQ(py_strip(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(" \u3000 "));
}

TEST(Text, CodePointsCountAndCut) {
  // Counts code points, not bytes: the emoji takes four bytes but counts as one.
  EXPECT_EQ(code_point_count("a中文😀"), 4u);
  EXPECT_EQ(cut_code_points("a中文😀", 2), "a中");
  EXPECT_EQ(cut_code_points("abc", 10), "abc");
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));
  EXPECT_EQ(thousands(1234567), "1,234,567");
  EXPECT_EQ(thousands(999), "999");
  EXPECT_EQ(thousands(0), "0");
}

TEST(Convert, IntegerConversionTable) {
  struct Case {
    Json in;
    std::optional<long long> out;
  } cases[] = {
      {Json(5), 5},        {Json(15.9), 15},     {Json(-2.5), -2},        {Json(true), 1},
      {Json(false), 0},    {Json(" 300 "), 300}, {Json("+7"), 7},         {Json("-3"), -3},
      {Json("12.5"), {}},  {Json("abc"), {}},    {Json(""), {}},          {Json(nullptr), {}},
      {Json::array(), {}}, {Json::object(), {}}, {Json("\u3000 42"), 42},
  };
  // Numbers truncate toward zero (15.9 to 15, -2.5 to -2), booleans give 1 or 0, and strings are
  // trimmed of Unicode space and may carry a sign but no fraction; null, arrays, objects and empty
  // strings give no value.
  for (const auto& c : cases) EXPECT_EQ(to_int(c.in), c.out) << c.in.dump();
  // clamp_int(value, low, high): 5 rises to 10 and 100000 falls to 86400.
  EXPECT_EQ(clamp_int(5, 10, 86400), 10);
  EXPECT_EQ(clamp_int(100000, 10, 86400), 86400);
}

TEST(JsonFiles, DamagedFilesReadEmptyAndStayUntouched) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"array.json", "[1,2]"},
               {"broken.json", "{\"a\": "},
               {"latin1.json", "{\"a\": \"\xe9\"}"},
               {"empty.json", ""}};
  for (const auto& c : cases) {
    write_text_file(dir / c.name, c.bytes);
    EXPECT_EQ(read_json_object_file(dir / c.name), Json::object()) << c.name;
    // Reading a damaged file leaves its bytes on disk exactly as they were.
    EXPECT_EQ(*read_text_file(dir / c.name), c.bytes) << c.name;
  }
  EXPECT_EQ(read_json_object_file(dir / "missing.json"), Json::object());
}

TEST(JsonFiles, WriteIsWholeIndentedAndOwnerOnly) {
  test::TempDir dir;
  Json v = Json::object();
  v["b"] = "中文";
  v["a"] = 1;
  // The missing sub folder is created, members keep insertion order (b before a), non-ASCII text
  // is written unescaped, and only the owner can read the file.
  write_json_file(dir / "sub" / "x.json", v, true);
  EXPECT_EQ(*read_text_file(dir / "sub" / "x.json"), "{\n  \"b\": \"中文\",\n  \"a\": 1\n}");
  test::expect_owner_only(dir / "sub" / "x.json");
  // The one-line form puts a space after each comma and colon.
  EXPECT_EQ(dump_spaced(v), "{\"b\": \"中文\", \"a\": 1}");
}

TEST(JsonFiles, NestingDeeperThanAThousandLevelsIsRefused) {
  // Even levels open "[" and odd levels open an object key, closed in reverse order; a depth of 2
  // gives [{"k":0}].
  auto nested = [](size_t depth, const std::string& inner = "") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += inner.empty() ? "0" : inner;
    for (size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
    return text;
  };
  // 1000 levels parse and 1001 do not; 200000 levels are refused as well. A 999-level document
  // holding a string full of brackets still parses, so brackets inside strings are not counted.
  EXPECT_TRUE(parse_json(nested(1000)));
  EXPECT_FALSE(parse_json(nested(1001)));
  EXPECT_FALSE(parse_json(nested(200000)));
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  EXPECT_TRUE(parse_json(nested(999, "\"\\\"[[[{{{\"")));
}

TEST(Time, IsoLocalWithMillisecondsAndOffset) {
  test::ScopedEnv tz("TZ", "Asia/Shanghai");
  // tzset() makes the C library pick up the changed TZ before any local conversion.
  tzset();
  auto t = std::chrono::system_clock::from_time_t(1765765230) + std::chrono::milliseconds(45);
  EXPECT_EQ(iso_local_ms(t), "2025-12-15T10:20:30.045+08:00");
  EXPECT_EQ(local_date(t), "2025-12-15");
  EXPECT_EQ(local_hms(t), "10:20:30");
}

TEST(Time, LocalDayEndIsTheDaysLastSecondAlsoWhenDaylightSavingChangesItsLength) {
  EXPECT_EQ(local_day_end_unix("2026-03-02"), 1772467199);  // 23:59:59 +08:00
  {
    test::ScopedEnv tz("TZ", "America/New_York");
    tzset();
    EXPECT_EQ(local_day_end_unix("2026-03-08"), 1773028799);  // a day of 23 hours
    EXPECT_EQ(local_day_end_unix("2026-11-01"), 1793595599);  // a day of 25 hours
  }
  // Runs after the scoped TZ is restored, so later conversions use the restored zone.
  tzset();
  // Malformed or out-of-range dates, including a missing zero pad or the wrong separator, give no
  // value.
  for (const char* bad :
       {"", "2026-3-2", "2026-03-02x", "2026-13-01", "abcd-ef-gh", "2026/03/02"}) {
    EXPECT_EQ(local_day_end_unix(bad), std::nullopt) << bad;
  }
}

TEST(StopEvent, FakeClockRunsTimeForwardAndStopEndsWaits) {
  FakeClock clock;
  StopEvent stop(clock);
  std::atomic<int> woke{0};
  std::thread waiter([&] {
    EXPECT_FALSE(stop.wait_for(std::chrono::hours(1)));
    woke = 1;
    EXPECT_TRUE(stop.wait_for(std::chrono::hours(10)));
    woke = 2;
  });
  // Waits until the waiter is blocked, so the advances below act on its one-hour wait.
  clock.await_waiters(1);
  clock.advance(std::chrono::minutes(59));
  EXPECT_EQ(woke.load(), 0);
  // The 59 minutes did not reach the hour; this last minute does, so wait_for returns false for a
  // timeout.
  clock.advance(std::chrono::minutes(1));
  while (woke.load() != 1) std::this_thread::yield();
  // The ten-hour wait ends on set() with no clock advance and returns true.
  stop.set();
  waiter.join();
  EXPECT_EQ(woke.load(), 2);
  // Once set, wait_for returns true at once.
  EXPECT_TRUE(stop.wait_for(std::chrono::hours(1)));
}

TEST(Executor, CompletionRunsOnSuccessFailureAndCancel) {
  std::mutex m;
  std::vector<std::string> log;
  auto record = [&](std::string tag) {
    return [&, tag](const TaskResult& r) {
      std::lock_guard g(m);
      const char* what = r.outcome == TaskOutcome::Completed ? "ok"
                         : r.outcome == TaskOutcome::Failed  ? "failed"
                                                             : "cancelled";
      log.push_back(tag + ":" + what + (r.error.empty() ? "" : ":" + r.error));
    };
  };
  std::promise<void> release;
  auto gate = release.get_future().share();
  {
    // With a single worker, a blocks on the gate, so b and c stay queued; shutdown cancels them
    // without running b's throwing body.
    Executor pool(1, "test");
    pool.submit([gate] { gate.wait(); }, record("a"));
    pool.submit([] { throw std::runtime_error("boom"); }, record("b"));
    pool.submit([] {}, record("c"));
    // "a" holds the only worker, so b and c stay queued until shutdown cancels them.
    while (pool.running() != 1 || pool.queued() != 2) std::this_thread::yield();
    std::thread stopper([&] { pool.shutdown(); });
    // Spins until both cancellations are logged, which shows shutdown cancels queued work before
    // the running task ends.
    while (true) {
      std::lock_guard g(m);
      if (log.size() == 2) break;
    }
    release.set_value();  // running work finishes; shutdown waits for it
    stopper.join();
    // A second shutdown returns, and a submit after it returns false and still runs its completion
    // as cancelled.
    pool.shutdown();
    EXPECT_FALSE(pool.submit([] {}, record("d")));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"b:cancelled", "c:cancelled", "a:ok", "d:cancelled"}));
}

TEST(Executor, FailureCarriesErrorText) {
  std::promise<std::string> got;
  Executor pool(2, "test");
  pool.submit([] { throw std::runtime_error("boom"); },
              [&](const TaskResult& r) { got.set_value(r.error); });
  // A thrown exception becomes the error text, type name first: "RuntimeError: boom".
  EXPECT_EQ(got.get_future().get(), "RuntimeError: boom");
}

}  // namespace
}  // namespace kestrel
