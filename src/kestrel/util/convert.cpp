/*
 * Converts settings values to long long. to_int branches on the JSON type and sends strings to
 * parse_int_text, which strips Unicode white space, takes one optional sign and requires only
 * decimal digits after it.
 */
#include "kestrel/util/convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "kestrel/util/text.h"

namespace kestrel {

std::optional<long long> parse_int_text(std::string_view text) {
  std::string s = py_strip(text);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  // Python's int() also accepts '_' between digits; settings never carry them.
  unsigned long long v = 0;
  // Parsing into an unsigned value refuses a second sign, inner spaces and an empty rest, and the
  // ptr check rejects trailing text such as "12abc".
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // The negative range reaches one further: "-9223372036854775808" gives v = 2^63, which passes
    // here, and 0 - v converts to the smallest long long.
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL)
      return std::nullopt;
    return static_cast<long long>(0ULL - v);
  }
  if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
    return std::nullopt;
  return static_cast<long long>(v);
}

std::optional<long long> to_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
      return static_cast<long long>(u);
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    double t = std::trunc(d);
    // Bounds the truncated value so the cast stays inside long long; 3.9 gives 3 and -3.9 gives
    // -3.
    if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<long long>(t);
  }
  if (value.is_string()) return parse_int_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace kestrel
