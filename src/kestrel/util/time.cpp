#include "kestrel/util/time.h"

#include <cstdio>

#include "kestrel/native/calendar.h"

namespace kestrel {

std::tm local_tm(Clock::WallTime t) {
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  return local_calendar(secs);
}

std::string format_local(Clock::WallTime t, const char* fmt) {
  std::tm tm = local_tm(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

long utc_offset_seconds(Clock::WallTime t) {
  return local_utc_offset(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t)));
}

std::optional<long long> local_day_end_unix(std::string_view date) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string text(date);
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
      m < 1 || m > 12 || d < 1 || d > 31) {
    return std::nullopt;
  }
  // The next day's local midnight, one second back: mktime normalises day 32 and the like,
  // and finds the offset in force then by itself.
  std::tm next{};
  next.tm_year = y - 1900;
  next.tm_mon = m - 1;
  next.tm_mday = d + 1;
  next.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&next);
  if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<long long>(midnight) - 1;
}

std::string iso_local_ms(Clock::WallTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::tm tm = local_tm(t);
  long off = utc_offset_seconds(t);
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms), sign, off / 3600, (off % 3600) / 60);
  return buf;
}

std::string local_date(Clock::WallTime t) {
  return format_local(t, "%Y-%m-%d");
}
std::string local_hms(Clock::WallTime t) {
  return format_local(t, "%H:%M:%S");
}
std::string local_datetime(Clock::WallTime t) {
  return format_local(t, "%Y-%m-%d %H:%M:%S");
}

long long unix_seconds_floor(Clock::WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace kestrel
