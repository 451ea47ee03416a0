#include "kestrel/native/windows/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace kestrel {

namespace {

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::filesystem::path result;
  if (SUCCEEDED(hr) && path) result = std::filesystem::path(std::wstring(path));
  CoTaskMemFree(path);  // also owed when the call fails
  return result;
}

}  // namespace

std::filesystem::path roaming_app_data() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::filesystem::path user_profile() {
  return known_folder(FOLDERID_Profile);
}

std::filesystem::path this_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that filled the buffer may have been cut short: ask again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kestrel
