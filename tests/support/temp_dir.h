#pragma once
#include <filesystem>
#include <string>

namespace kestrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Checks that only this user may read `file`: mode 0600 on POSIX. Windows has no modes; there
// the program's files are private by lying in the user's profile folder, whose access list
// admits only that user, so the check is that the file lies there.
void expect_owner_only(const std::filesystem::path& file);

// False where taking a file's permissions away does not stop this process reading it: the
// superuser on POSIX, and Windows, whose permission bits stand only for "read-only".
bool file_modes_bind();

// Sets an environment variable of this process; nullptr unsets it.
void set_env(const std::string& name, const char* value);

// Sets an environment variable for the scope; restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace kestrel::test
