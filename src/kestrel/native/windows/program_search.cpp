// Whether a program can be started by name, as CreateProcess would find it: the folders of
// the search path, ".exe" added when the name has no extension.
#include <windows.h>

#include "kestrel/native/process_runner.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {

bool ProcessRunner::program_exists(const std::string& name) {
  if (name.empty()) return false;
  const std::wstring wide = windows::to_wide(name);
  wchar_t found[MAX_PATH];
  const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  const DWORD attributes = GetFileAttributesW(found);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kestrel
