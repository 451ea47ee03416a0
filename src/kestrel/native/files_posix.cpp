/*
 * POSIX versions of the file helpers: replacement through a temporary sibling and rename,
 * owner-only creation and permissions, the home folder from the password database, and temporary
 * names reserved with mkstemps. Failures are reported from errno as generic-category error codes.
 */
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "kestrel/native/files.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

}  // namespace

void replace_file_contents(const fs::path& path, std::string_view text, bool owner_only) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  // The process id and an atomic counter keep the sibling's name apart between processes and
  // between threads of this one, e.g. "state.json.tmp.4210.0", then ".1".
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) throw fs::filesystem_error("cannot write file", tmp, last_error());
  // The mode given to open is narrowed by the umask; an owner-only file must not be wider.
  if (owner_only) ::fchmod(fd, 0600);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A write cut short by a signal is retried; a partial write advances the pointer and the
      // loop writes the rest.
      if (errno == EINTR) continue;
      const std::error_code err = last_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      throw fs::filesystem_error("cannot write file", tmp, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a delayed write error, so its failure also discards the temporary file.
  if (::close(fd) != 0) {
    const std::error_code err = last_error();
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot write file", tmp, err);
  }
  std::error_code ec;
  // rename replaces the target in one step only within one file system, which is why the temporary
  // is a sibling in the same folder.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw fs::filesystem_error("cannot replace file", path, ec);
  }
}

std::error_code create_owner_only_file(const fs::path& file) {
  // Without O_EXCL an existing file is opened and left as it is, with its contents and mode
  // unchanged.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

std::error_code restrict_to_owner(const fs::path& file) {
  if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::optional<fs::path> account_home_folder() {
  // An entry whose home directory is empty counts as none.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

fs::path reserve_temp_file_name(const fs::path& dir, std::string_view prefix,
                                std::string_view suffix) {
  std::string name = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // mkstemps fills in the six X's before the suffix, needing the suffix length to find them, and
  // creates the file exclusively.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw fs::filesystem_error("cannot create temporary file", dir, last_error());
  ::close(fd);
  std::error_code ec;
  // Only the name is returned, so the file is removed; a failed removal is ignored.
  fs::remove(name, ec);
  return name;
}

}  // namespace kestrel
