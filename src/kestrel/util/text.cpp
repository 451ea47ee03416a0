/*
 * UTF-8 helpers built on next_code_point, which decodes one code point and turns any malformed
 * byte into U+FFFD while advancing only one byte. Validation, counting, cutting and two-sided
 * trimming all walk the text with it.
 */
#include "kestrel/util/text.h"

namespace kestrel {

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// pos must be below s.size(). For the bytes C3 A9 the lead gives 0x03 and the next byte gives
// 0x29, so cp = 0x03 << 6 | 0x29 = 0xE9 and pos moves by 2.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2; cp = c & 0x1F; min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3; cp = c & 0x0F; min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4; cp = c & 0x07; min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    unsigned char cc = byte(pos + i);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms such as C0 80, which decode to 0 below the minimum 0x80. It also
  // rejects values past U+10FFFF and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Inverse of the decoder: 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t before = pos;
    char32_t cp = next_code_point(s, pos);
    // U+FFFD written out is three bytes; a one-byte advance means an invalid byte.
    if (cp == 0xFFFD && pos - before == 1) return false;
  }
  return true;
}

std::string py_strip(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end) {
    size_t pos = begin;
    char32_t cp = next_code_point(s, pos);
    if (!is_unicode_space(cp)) break;
    begin = pos;
  }
  // Walk back: find the start of the last code point each time.
  while (end > begin) {
    // Steps back over at most three continuation bytes. If decoding from there does not end
    // exactly at end, the tail is malformed and trimming stops. For "a" followed by U+3000 (E3 80
    // 80), start lands on E3, decodes U+3000, and end drops to 1.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    size_t pos = start;
    char32_t cp = next_code_point(s, pos);
    if (pos != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) { return py_strip(s).empty(); }

// Each malformed byte counts as a code point of its own.
size_t code_point_count(std::string_view s) {
  size_t pos = 0;
  size_t n = 0;
  while (pos < s.size()) {
    next_code_point(s, pos);
    ++n;
  }
  return n;
}

// Stops on a code point boundary, so a valid multi-byte character is never split; max_cp 0 gives
// an empty string.
std::string cut_code_points(std::string_view s, size_t max_cp) {
  size_t pos = 0;
  size_t n = 0;
  while (pos < s.size() && n < max_cp) {
    next_code_point(s, pos);
    ++n;
  }
  return std::string(s.substr(0, pos));
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::string thousands(long long value) {
  bool neg = value < 0;
  // Negating in unsigned arithmetic keeps the smallest long long representable. For -1234567 the
  // reversed digits gather commas as "765,432,1", the sign is appended, and the final reversal
  // gives "-1,234,567".
  unsigned long long v = neg ? 0ULL - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(v);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count > 0 && count % 3 == 0) out += ',';
    out += *it;
    ++count;
  }
  if (neg) out += '-';
  return std::string(out.rbegin(), out.rend());
}

}  // namespace kestrel
