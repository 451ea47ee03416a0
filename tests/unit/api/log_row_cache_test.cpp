#include "kestrel/api/desktop_api/log_row_cache.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using namespace std::chrono;

Json row(long long id, const std::string& analysis = "写代码") {
  return Json{{"id", id}, {"recorded_at", "2026-01-05T08:00:00+08:00"}, {"analysis", analysis}};
}

LogDayCounts counts_of(long long rows) {
  LogDayCounts c;
  c.per_date["2026-01-05"] = rows;
  c.rows = static_cast<size_t>(rows);
  return c;
}

TEST(LogRowCacheTest, EverythingBelongsToOneSession) {
  LogRowCache cache;
  const auto a = cache.enter("13900000001\ndevice-a");
  cache.keep_month(a, 2026y / January, counts_of(7));
  cache.keep_day(a, "2026-01-05", {row(41), Json{{"recorded_at", "x"}}, row(42)});
  EXPECT_EQ(cache.month(a, 2026y / January), counts_of(7));
  EXPECT_FALSE(cache.month(a, 2026y / February));
  EXPECT_EQ(cache.find_row(a, "42"), row(42));
  EXPECT_FALSE(cache.find_row(a, "43"));
  EXPECT_EQ(cache.enter("13900000001\ndevice-a").generation, a.generation) << "same session";

  // Another user (or this computer under another device id) sees nothing of it, and a
  // fetch that began for the first one cannot fill the new session.
  const auto b = cache.enter("13900000002\ndevice-a");
  EXPECT_FALSE(cache.month(b, 2026y / January));
  EXPECT_FALSE(cache.find_row(b, "42"));
  cache.keep_month(a, 2026y / March, counts_of(1));
  cache.keep_day(a, "2026-03-01", {row(50)});
  EXPECT_FALSE(cache.month(b, 2026y / March));
  EXPECT_FALSE(cache.find_row(b, "50"));
  EXPECT_EQ(cache.day_bytes(), 0u);

  // Signing out and in again as the same user starts afresh too.
  cache.keep_month(b, 2026y / January, counts_of(3));
  cache.clear();
  const auto b2 = cache.enter("13900000002\ndevice-a");
  EXPECT_FALSE(cache.month(b2, 2026y / January));
  cache.keep_month(b, 2026y / January, counts_of(3));
  EXPECT_FALSE(cache.month(b2, 2026y / January)) << "ticket from before the sign-in";
}

TEST(LogRowCacheTest, DayRowsAreBoundedByTheirSizeKeepingTheLatestDayWhole) {
  const std::string long_text(1000, 'x');
  const size_t row_bytes = dump_compact(row(1000, long_text)).size() + 4;
  LogRowCache cache(row_bytes * 5);
  const auto t = cache.enter("s");

  cache.keep_day(t, "2026-01-01", {row(1001, long_text), row(1002, long_text)});
  cache.keep_day(t, "2026-01-02", {row(2001, long_text), row(2002, long_text)});
  EXPECT_EQ(cache.day_bytes(), 4 * row_bytes);
  // Showing a day again replaces its rows and makes it the most recent.
  cache.keep_day(t, "2026-01-01", {row(1001, long_text), row(1003, long_text)});
  EXPECT_FALSE(cache.find_row(t, "1002"));
  EXPECT_EQ(cache.day_bytes(), 4 * row_bytes);

  // A third day pushes out the least recently shown one, not the one shown again.
  cache.keep_day(t, "2026-01-03", {row(3001, long_text), row(3002, long_text)});
  EXPECT_FALSE(cache.find_row(t, "2001"));
  EXPECT_TRUE(cache.find_row(t, "1003"));
  EXPECT_TRUE(cache.find_row(t, "3002"));

  // A day larger than the whole budget is still kept, alone.
  std::vector<Json> busy;
  for (long long id = 4000; id < 4010; ++id) busy.push_back(row(id, long_text));
  cache.keep_day(t, "2026-01-04", busy);
  EXPECT_TRUE(cache.find_row(t, "4009"));
  EXPECT_FALSE(cache.find_row(t, "3001"));
  EXPECT_EQ(cache.day_bytes(), 10 * row_bytes);
}

}  // namespace
}  // namespace kestrel
