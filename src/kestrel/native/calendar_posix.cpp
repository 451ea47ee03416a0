/*
 * Converts instants to local calendar fields with localtime_r, and UTC calendar fields back to
 * instants with timegm.
 */
#include "kestrel/native/calendar.h"

namespace kestrel {

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::time_t utc_calendar_to_time(std::tm fields) {
  return timegm(&fields);
}

long local_utc_offset(std::time_t t) {
  return local_calendar(t).tm_gmtoff;
}

}  // namespace kestrel
