#pragma once
// Reading the capture time of an activity record.
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

// An instant with microsecond precision: unlike the clock's nanosecond time point it
// covers every four-digit year.
using LogTime = std::chrono::sys_time<std::chrono::microseconds>;

// ISO 8601 date or date-time, extended ("2026-03-05T09:07:01.5+08:00") or basic
// ("20260305T090701,5+0800") form, an optional fraction of a second (any number of
// digits, kept to microseconds) and an optional UTC offset ("Z", ±HH, ±HH:MM, ±HHMM,
// ±HH:MM:SS). A value without an offset is local time. Not text, blank or unparsable:
// absent. The answer is an instant; show it in local time.
std::optional<LogTime> parse_recorded_at(const Json& value);
std::optional<LogTime> parse_recorded_at_text(std::string_view text);

// Local calendar fields of an instant (the process's zone).
std::tm local_tm_of(LogTime t);

}  // namespace kestrel
