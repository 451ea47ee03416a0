#pragma once
// File-system steps whose system calls differ: replacing a file as a whole, keeping a
// file to its owner, the account's home folder, a fresh temporary file name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrel {

// Writes `text` to a unique sibling and moves it over `path` in one step, so that readers
// see the old or the new contents, never a part. `owner_only`: only this user may read
// the file. The folder must exist. Throws std::filesystem::filesystem_error.
void replace_file_contents(const std::filesystem::path& path, std::string_view text,
                           bool owner_only);

// Creates `file` (empty) when it is missing, readable by this user only.
std::error_code create_owner_only_file(const std::filesystem::path& file);
// Lets only this user read `file`; a missing file is no error.
std::error_code restrict_to_owner(const std::filesystem::path& file);

// The home folder the system's account database names for the current user.
std::optional<std::filesystem::path> account_home_folder();

// A name for a new file in `dir`, "{prefix}{unique}{suffix}", that no file has; the file is
// created and removed again so that another program may create it. Throws
// std::filesystem::filesystem_error.
std::filesystem::path reserve_temp_file_name(const std::filesystem::path& dir,
                                             std::string_view prefix, std::string_view suffix);

// UTF-8 text as a path on every system (a narrow path means the ANSI code page on Windows).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path as UTF-8 text, for libraries that take char paths (SQLite) and for file texts.
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kestrel
