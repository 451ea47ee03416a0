#include "kestrel/native/windows/system_error.h"

#include <windows.h>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel::windows {

std::string system_message(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
          message.back() == L'.' || message.back() == L'\u3002')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : to_utf8(message);
}

std::string win_error_text(unsigned long code) {
  return "[WinError " + std::to_string(code) + "] " + system_message(code);
}

}  // namespace kestrel::windows
