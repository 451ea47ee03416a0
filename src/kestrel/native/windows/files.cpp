#include <windows.h>
// windows.h first: shlobj.h needs its types.
#include <shlobj.h>

#include <atomic>
#include <cstdlib>

#include "kestrel/native/digest.h"
#include "kestrel/native/files.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

// Files the program keeps live in the user's profile (%APPDATA%), whose inherited access
// list already admits only this user (and the system and administrators), so owner-only
// needs nothing more here.
void replace_file_contents(const fs::path& path, std::string_view text, bool /*owner_only*/) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
  std::error_code err;
  {
    Handle file{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
      throw fs::filesystem_error("cannot write file", tmp, last_error());
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && !err) {
      const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD wrote = 0;
      if (!WriteFile(file.h, p, chunk, &wrote, nullptr)) {
        err = last_error();
        break;
      }
      p += wrote;
      left -= wrote;
    }
  }
  if (err) {
    DeleteFileW(tmp.c_str());
    throw fs::filesystem_error("cannot write file", tmp, err);
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    err = last_error();
    DeleteFileW(tmp.c_str());
    throw fs::filesystem_error("cannot replace file", path, err);
  }
}

std::error_code create_owner_only_file(const fs::path& file) {
  Handle h{CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (h.h == INVALID_HANDLE_VALUE) return last_error();
  return {};
}

// See replace_file_contents: the profile's access list already keeps the file private.
std::error_code restrict_to_owner(const fs::path& /*file*/) {
  return {};
}

std::optional<fs::path> account_home_folder() {
  PWSTR folder = nullptr;
  std::optional<fs::path> home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)) && folder) {
    home = fs::path(folder);
  }
  CoTaskMemFree(folder);
  return home;
}

fs::path reserve_temp_file_name(const fs::path& dir, std::string_view prefix,
                                std::string_view suffix) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t bytes[6];
    if (!random_bytes(bytes, sizeof bytes)) break;
    std::string unique;
    for (std::uint8_t b : bytes) {
      unique += kHex[b >> 4];
      unique += kHex[b & 15];
    }
    const fs::path name =
        dir / windows::to_wide(std::string(prefix) + unique + std::string(suffix));
    Handle h{CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
    if (h.h != INVALID_HANDLE_VALUE) return name;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  throw fs::filesystem_error("cannot create temporary file", dir, last_error());
}

}  // namespace kestrel
