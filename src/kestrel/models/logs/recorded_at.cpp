/*
 * Parses recorded_at timestamps into LogTime instants. Scanner walks the text, fills a Fields
 * record, and accepts ISO 8601 dates in extended "YYYY-MM-DD" or basic "YYYYMMDD" form, with an
 * optional time and an optional UTC offset. A time with an offset is converted arithmetically
 * through days_from_civil. A time without one is read as local time through mktime. local_tm_of
 * converts an instant back to local calendar fields and is also used to check the year range of
 * the result.
 */
#include "kestrel/models/logs/recorded_at.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "kestrel/native/calendar.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {

namespace {

struct Fields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  long microsecond = 0;
  bool has_offset = false;
  long offset_seconds = 0;
  long offset_microseconds = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly n ASCII digits.
  bool digits(int n, int& out) {
    // On any failure pos_ is left where it was, so the caller can fail without having consumed
    // input.
    if (pos_ + static_cast<size_t>(n) > s_.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = s_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(n);
    out = v;
    return true;
  }
  // ".ddd" or ",ddd" with at least one digit, as microseconds (extra digits dropped).
  bool fraction(long& micros) {
    // No fraction is not an error and leaves micros unchanged. A separator with no digits fails.
    if (peek() != '.' && peek() != ',') return true;
    ++pos_;
    size_t count = 0;
    long v = 0;
    while (!done() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (count < 6) v = v * 10 + (s_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return false;
    // Example: ".5" becomes 500000 and ".1234567" becomes 123456.
    for (size_t i = count; i < 6; ++i) v *= 10;
    micros = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Shifts the year start to March so that leap days fall at the end. Tracing 1970-01-01: y =
  // 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Time of day after the date: "HH[:MM[:SS[.f]]]" or "HH[MM[SS[.f]]]".
bool parse_time(Scanner& sc, Fields& f) {
  if (!sc.digits(2, f.hour)) return false;
  if (sc.done() || sc.peek() == '+' || sc.peek() == '-') return true;
  // A colon after the hour selects the extended form, which then also needs a colon before the
  // seconds. Without it, "HHMMSS" is read.
  const bool extended = sc.take(':');
  if (!sc.digits(2, f.minute)) return false;
  if (sc.done() || sc.peek() == '+' || sc.peek() == '-') return true;
  if (extended && !sc.take(':')) return false;
  if (!sc.digits(2, f.second)) return false;
  return sc.fraction(f.microsecond);
}

// "±HH", "±HH:MM", "±HHMM", "±HH:MM:SS[.f]", "±HHMMSS[.f]"; below one day.
bool parse_offset(Scanner& sc, Fields& f) {
  const int sign = sc.take('-') ? -1 : (sc.take('+') ? 1 : 0);
  if (sign == 0) return false;
  int hh = 0, mm = 0, ss = 0;
  long micros = 0;
  if (!sc.digits(2, hh)) return false;
  if (!sc.done()) {
    const bool extended = sc.take(':');
    if (!sc.digits(2, mm)) return false;
    if (!sc.done()) {
      if (extended && !sc.take(':')) return false;
      if (!sc.digits(2, ss) || !sc.fraction(micros)) return false;
    }
  }
  // The offset must end the text. Any trailing character, or an hour above 23, rejects the whole
  // timestamp.
  if (!sc.done() || hh > 23 || mm > 59 || ss > 59) return false;
  f.has_offset = true;
  f.offset_seconds = sign * (hh * 3600L + mm * 60L + ss);
  f.offset_microseconds = sign * micros;
  return true;
}

bool parse_fields(std::string_view text, Fields& f) {
  Scanner sc(text);
  if (!sc.digits(4, f.year)) return false;
  // A dash after the year requires a dash before the day as well; "2024-0305" fails.
  const bool extended = sc.take('-');
  if (!sc.digits(2, f.month)) return false;
  if (extended && !sc.take('-')) return false;
  if (!sc.digits(2, f.day)) return false;
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, f.month)) {
    return false;
  }
  if (sc.done()) return true;
  // The date may be followed only by "T" or a space and a time.
  if (!sc.take('T') && !sc.take(' ')) return false;
  if (!parse_time(sc, f)) return false;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return false;
  if (sc.done()) return true;
  return parse_offset(sc, f);
}

}  // namespace

std::optional<LogTime> parse_recorded_at_text(std::string_view raw) {
  if (is_blank(raw)) return std::nullopt;
  // A "Z" anywhere stands for UTC; elsewhere than at the end it simply fails to parse.
  std::string text;
  text.reserve(raw.size() + 8);
  for (char c : raw) {
    // Example: "2024-03-05T10:00:00Z" becomes "2024-03-05T10:00:00+00:00".
    if (c == 'Z') {
      text += "+00:00";
    } else {
      text += c;
    }
  }
  Fields f;
  if (!parse_fields(text, f)) return std::nullopt;

  using namespace std::chrono;
  long long seconds = 0;
  if (f.has_offset) {
    // With an offset, no time zone is consulted. For example, "2024-01-01T08:00:00+08:00" is
    // 2024-01-01 00:00 UTC.
    seconds =
        days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
            86400LL +
        f.hour * 3600LL + f.minute * 60LL + f.second - f.offset_seconds;
  } else {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    // -1 is also the valid result for one second before the epoch, so only errno marks a failure.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    seconds = static_cast<long long>(t);
  }
  const LogTime instant =
      LogTime(std::chrono::seconds(seconds)) + microseconds(f.microsecond - f.offset_microseconds);
  // Shown in local time, the moment must still be a four-digit year.
  const int local_year = local_tm_of(instant).tm_year + 1900;
  if (local_year < 1 || local_year > 9999) return std::nullopt;
  return instant;
}

std::tm local_tm_of(LogTime t) {
  // floor rather than truncation, so an instant before 1970 with a fraction maps to the earlier
  // second.
  const std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  return local_calendar(secs);
}

std::optional<LogTime> parse_recorded_at(const Json& value) {
  // Non-string values, such as numeric timestamps, are not accepted.
  if (!value.is_string()) return std::nullopt;
  return parse_recorded_at_text(value.get_ref<const std::string&>());
}

}  // namespace kestrel
