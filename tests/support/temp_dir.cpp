/*
 * Gives tests a private scratch folder, a portable way to set or unset environment variables, and
 * checks tied to file permissions. TempDir tries random names under the system temporary folder
 * until one can be created, and deletes it with its contents on destruction. ScopedEnv copies a
 * variable's prior value before changing it through set_env, and puts it back through set_env when
 * it goes out of scope.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kestrel::test {

namespace {

#ifdef _WIN32
// Windows' C runtime reads TZ in the old "STD offset DST" form only: the zones the tests
// name are given in that form (the runtime applies the US daylight-saving rules, which are
// New York's).
const char* runtime_zone(const std::string& name, const char* value) {
  // Only TZ is translated; other variables, a null value and any unlisted zone pass through
  // unchanged.
  if (!value || name != "TZ") return value;
  const std::string zone(value);
  if (zone == "Asia/Shanghai") return "CST-8";
  if (zone == "America/New_York") return "EST5EDT";
  return value;
}
#endif

}  // namespace

void set_env(const std::string& name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable.
  const char* v = runtime_zone(name, value);
  // _putenv_s has no unset form of its own, so a null value is passed as the empty string.
  _putenv_s(name.c_str(), v ? v : "");
#else
  // The third argument 1 overwrites an existing value; setenv with an empty string would leave the
  // variable defined, so removal needs unsetenv.
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
#endif
}

void expect_owner_only(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  const char* profile = std::getenv("USERPROFILE");
  // ASSERT_TRUE returns from this function on failure, so the prefix check never runs against an
  // empty folder.
  ASSERT_TRUE(profile && *profile);
  const std::string folder = fs::weakly_canonical(fs::path(profile)).generic_string();
  EXPECT_TRUE(fs::exists(file)) << file;
  // rfind starting at position 0 can only match at the very start, so the result is 0 exactly when
  // the file lies under the folder; the trailing slash keeps a sibling such as profile2 from
  // matching profile.
  EXPECT_EQ(fs::weakly_canonical(file).generic_string().rfind(folder + "/", 0), 0u)
      << file << " is not in " << folder;
#else
  // Masking with perms::all drops the set-uid, set-gid and sticky bits, so only the nine read,
  // write and execute bits are compared against 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << file;
#endif
}

bool file_modes_bind() {
#ifdef _WIN32
  return false;
#else
  // An effective user id of 0 bypasses permission bits.
  return ::geteuid() != 0;
#endif
}

TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false for a name that already exists, and the error_code overload
  // reports failure without throwing, so any failure just moves on to the next name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("kestrel-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      // An error here is ignored, and the folder is still used.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // getenv's pointer may be invalidated by the next change to the environment, so the value is
  // copied into old_ before set_env runs.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was set but empty counts as present: POSIX restores it as empty, while on
  // Windows set_env turns the empty value into removal.
  set_env(name_, had_ ? old_.c_str() : nullptr);
}

}  // namespace kestrel::test
