#pragma once
// Text helpers that follow Python's str semantics on UTF-8 text: white space is
// Unicode white space, lengths and cuts count code points.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// True for the code points Python's str.isspace() accepts (ideographic space included).
bool is_unicode_space(char32_t cp);

// str.strip(): removes Unicode white space at both ends. Bytes that are not valid
// UTF-8 are never removed.
std::string py_strip(std::string_view text);
// True when the text is empty or only white space.
bool is_blank(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Number of code points (an invalid byte counts as one).
size_t code_point_count(std::string_view text);
// The first max_code_points code points.
std::string cut_code_points(std::string_view text, size_t max_code_points);

// Decodes one code point at text[pos]; advances pos. An invalid byte gives U+FFFD and
// advances by one.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// Python-style splitlines() is not needed; split on '\n' only.
std::string to_lower_ascii(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);

// Groups of three digits joined by ',' ("1234567" -> "1,234,567").
std::string thousands(long long value);

}  // namespace kestrel
