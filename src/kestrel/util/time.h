#pragma once
// Local time formatting. The zone is the process's (TZ), read through the system's calendar
// (native/calendar.h).
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/util/clock.h"

namespace kestrel {

std::tm local_tm(Clock::WallTime t);
// "2026-12-15T10:20:30.123+08:00": ISO 8601 local time, milliseconds, UTC offset.
std::string iso_local_ms(Clock::WallTime t);
// "2026-12-15"
std::string local_date(Clock::WallTime t);
// "10:20:30"
std::string local_hms(Clock::WallTime t);
// "2026-12-15 10:20:30"
std::string local_datetime(Clock::WallTime t);
// strftime on local time.
std::string format_local(Clock::WallTime t, const char* fmt);
// Whole Unix seconds, fraction cut off.
long long unix_seconds_floor(Clock::WallTime t);
// The last whole Unix second of a local date "YYYY-MM-DD" (its 23:59:59.999 with the
// fraction cut off), also on days that daylight saving makes shorter or longer; nullopt
// for text that is not such a date.
std::optional<long long> local_day_end_unix(std::string_view date);
// UTC offset of the local zone at t, seconds east of UTC.
long utc_offset_seconds(Clock::WallTime t);

}  // namespace kestrel
