/*
 * Checks the update skip state kept in update_state.json inside a folder. load_skip_state reads
 * the file as a JSON object, save_skip_version rewrites only the skipped_version member and keeps
 * the rest, and is_version_skipped compares that member with a version string.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/updater/update_manager.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

TEST(SkipState, RemembersOneVersionAndKeepsOtherMembers) {
  test::TempDir tmp;
  EXPECT_EQ(load_skip_state(tmp.path()), Json::object());
  EXPECT_FALSE(is_version_skipped(tmp.path(), "1.2.2"));

  // An existing file with other members: note survives each save, keeps its place, and the file is
  // written with two-space indentation.
  write_text_file(tmp / "update_state.json", R"({"note": "中文", "skipped_version": "1.0.0"})");
  save_skip_version(tmp.path(), "1.2.2");
  EXPECT_TRUE(is_version_skipped(tmp.path(), "1.2.2"));
  EXPECT_FALSE(is_version_skipped(tmp.path(), "1.2.3"));
  save_skip_version(tmp.path(), "1.2.3");
  EXPECT_FALSE(is_version_skipped(tmp.path(), "1.2.2"));
  EXPECT_TRUE(is_version_skipped(tmp.path(), "1.2.3"));
  EXPECT_EQ(*read_text_file(tmp / "update_state.json"),
            "{\n  \"note\": \"中文\",\n  \"skipped_version\": \"1.2.3\"\n}");
}

TEST(SkipState, DamagedFilesReadAsEmpty) {
  test::TempDir tmp;
  // An array, broken JSON, invalid UTF-8 and a bare string all load as an empty object, so no
  // version counts as skipped.
  for (const char* content : {"[1]", "{oops", "\xff\xfe", "\"1.2.2\""}) {
    write_text_file(tmp / "update_state.json", content);
    EXPECT_EQ(load_skip_state(tmp.path()), Json::object()) << content;
    EXPECT_FALSE(is_version_skipped(tmp.path(), "1.2.2"));
  }
  // A non-text member never matches.
  write_text_file(tmp / "update_state.json", R"({"skipped_version": 122})");
  EXPECT_FALSE(is_version_skipped(tmp.path(), "122"));
  save_skip_version(tmp.path(), "1.2.2");
  EXPECT_TRUE(is_version_skipped(tmp.path(), "1.2.2"));
}

TEST(SkipState, WriteFailureReachesTheCaller) {
  test::TempDir tmp;
  { std::ofstream(tmp / "file") << "x"; }
  // The parent of the target folder is a regular file, so creating the folder fails and the
  // filesystem_error reaches the caller.
  EXPECT_THROW(save_skip_version(tmp / "file" / "data", "1.2.2"), fs::filesystem_error);
}

}  // namespace
}  // namespace kestrel
