#pragma once
// The one integer conversion used wherever a settings value is read.
#include <limits>
#include <optional>

#include "kestrel/util/json.h"

namespace kestrel {

// Accepts a JSON integer; a number with a fraction, truncated toward zero; true/false
// as 1/0; a string holding an optionally signed decimal integer with white space
// around it. Everything else (null, other strings, arrays, objects) fails.
std::optional<long long> to_int(const Json& value);

// Parses "  -12 " style text as above; nullopt otherwise (also on overflow).
std::optional<long long> parse_int_text(std::string_view text);

// a + b, held at the largest or smallest long long instead of wrapping: counters summed
// from files or replies we do not control must never turn negative.
constexpr long long saturating_add(long long a, long long b) {
  long long sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

constexpr long long clamp_int(long long value, long long lo, long long hi) {
  return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace kestrel
