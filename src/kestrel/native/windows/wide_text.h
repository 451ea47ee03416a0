#pragma once
// Text is UTF-8 everywhere in the program; Win32 wants UTF-16. These two are the only
// conversions, used right at the Win32 calls.
#include <string>
#include <string_view>

namespace kestrel::windows {

// Invalid UTF-8 becomes U+FFFD rather than failing: a name the user typed must still reach
// the call, and the replacement shows where it went wrong.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace kestrel::windows
