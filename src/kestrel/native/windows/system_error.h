#pragma once
// The system's own text for a Win32 error code, as UTF-8.
#include <string>

namespace kestrel::windows {

// FormatMessageW's text without the trailing period and line break; "error {code}" when the
// system has none.
std::string system_message(unsigned long code);
// "[WinError {code}] {text}", the form errors are shown to the user in.
std::string win_error_text(unsigned long code);

}  // namespace kestrel::windows
