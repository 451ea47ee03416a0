#include "kestrel/native/windows/shell_opener.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "kestrel/native/windows/system_error.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel::windows {

bool shell_open(const std::string& target, std::string* error) {
  if (target.empty() || target.find('\0') != std::string::npos) {
    if (error) *error = "ValueError: nothing to open";
    return false;
  }
  // Some shell extensions need COM on the calling thread; one initialised differently by
  // its owner is used as it is.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = to_wide(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: this thread may end right after the call; NO_UI: failures come back to us
  // instead of a system dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL ok = ShellExecuteExW(&info);
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (ok) return true;
  if (error) *error = "OSError: " + win_error_text(code);
  return false;
}

}  // namespace kestrel::windows
