#pragma once
// Calendar fields of an instant and back. C leaves these to each system (localtime_r,
// timegm and tm_gmtoff on POSIX; localtime_s and _mkgmtime on Windows).
#include <ctime>

namespace kestrel {

// The fields of `t` in the local time zone.
std::tm local_calendar(std::time_t t);
// The instant whose UTC fields are `fields` (normalised like mktime); -1 when out of range.
std::time_t utc_calendar_to_time(std::tm fields);
// Seconds east of UTC of the local time in force at `t`.
long local_utc_offset(std::time_t t);

}  // namespace kestrel
