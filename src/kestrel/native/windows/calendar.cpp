#include "kestrel/native/calendar.h"

namespace kestrel {

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::time_t utc_calendar_to_time(std::tm fields) {
  return _mkgmtime(&fields);
}

// Windows' tm has no offset field: the local fields read as UTC differ from the instant
// by exactly the offset.
long local_utc_offset(std::time_t t) {
  std::tm local = local_calendar(t);
  const std::time_t as_utc = _mkgmtime(&local);
  if (as_utc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<long>(as_utc - t);
}

}  // namespace kestrel
