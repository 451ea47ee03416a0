#include "kestrel/native/windows/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace kestrel {

std::filesystem::path roaming_app_data() {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::filesystem::path result;
  if (SUCCEEDED(hr) && path) result = std::filesystem::path(std::wstring(path));
  CoTaskMemFree(path);  // also owed when the call fails
  return result;
}

}  // namespace kestrel
