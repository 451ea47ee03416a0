/*
 * Tests the JSON file that stores the ark_api_key member. Reads treat a missing or damaged file as
 * an empty object and leave the file untouched. The stored key is trimmed and counts only when it
 * is a string, and a non-blank environment variable takes precedence over it. Setting the key
 * rewrites the whole file with two-space indentation, keeps the other members in place, creates
 * missing folders and lets write errors reach the caller. Each test gets a fresh temporary folder
 * and has the key variable cleared by the fixture.
 */
#include <gtest/gtest.h>

#include "integrations_config.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

class IntegrationsConfig : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // The "nested" folder does not exist until something writes the file, so the first reads below
  // see no file at all.
  fs::path file = tmp / "nested" / "integrations.json";
  // Clearing the variable for every test stops a key from the surrounding environment from
  // overriding the stored one in get_ark_api_key.
  test::ScopedEnv no_env{ARK_API_KEY_ENV, nullptr};

  // "<missing>" lets a comparison fail with a readable message instead of throwing when the file
  // cannot be read.
  std::string text() const { return read_text_file(file).value_or("<missing>"); }
};

TEST_F(IntegrationsConfig, DamagedFilesReadAsEmpty) {
  // Before any write the file is absent, and that also reads as an empty object.
  EXPECT_EQ(load_integrations(file), Json::object());
  // The cases are empty text, non-JSON, a JSON array instead of an object, and two byte sequences
  // the loader refuses; each must read as {} with no key.
  for (const std::string bad :
       {"", "not json", "[\"ark_api_key\"]", "\xef\xbb\xbf{}", "{\"a\": \"\xc3\"}"}) {
    write_text_file(file, bad);
    EXPECT_EQ(load_integrations(file), Json::object()) << bad;
    EXPECT_EQ(get_ark_api_key(file), "");
    EXPECT_EQ(text(), bad) << "a read never rewrites the file";
  }
}

TEST_F(IntegrationsConfig, StoredKeyIsTrimmedTextOnly) {
  struct Case {
    const char* file;
    const char* key;
  };
  for (const Case& c :
       {Case{R"({"ark_api_key": "  abc \u3000"})", "abc"}, Case{R"({"ark_api_key": 12345})", ""},
        Case{R"({"ark_api_key": null})", ""}, Case{R"({"other": "x"})", ""}}) {
    write_text_file(file, c.file);
    EXPECT_EQ(get_stored_ark_api_key(file), c.key) << c.file;
  }
}

TEST_F(IntegrationsConfig, EnvironmentComesFirstUnlessBlank) {
  write_text_file(file, R"({"ark_api_key": " stored "})");
  {
    test::ScopedEnv env(ARK_API_KEY_ENV, "  from-env\t");
    EXPECT_EQ(get_ark_api_key(file), "from-env");
    EXPECT_EQ(get_stored_ark_api_key(file), "stored") << "the stored key ignores the environment";
  }
  test::ScopedEnv blank(ARK_API_KEY_ENV, "   ");
  EXPECT_EQ(get_ark_api_key(file), "stored");
}

TEST_F(IntegrationsConfig, SetKeepsOtherMembersInPlace) {
  write_text_file(file, R"({"zeta": 1, "ark_api_key": "old", "alpha": {"名": "值"}})");
  // The replaced key keeps its position between zeta and alpha, loses its surrounding spaces, and
  // non-ASCII text is written unescaped.
  set_ark_api_key(file, "  new-key  ");
  EXPECT_EQ(text(),
            "{\n  \"zeta\": 1,\n  \"ark_api_key\": \"new-key\",\n  \"alpha\": {\n    \"名\": "
            "\"值\"\n  }\n}");
  test::expect_owner_only(file);

  write_text_file(file, R"({"b": true})");
  set_ark_api_key(file, "k");
  EXPECT_EQ(text(), "{\n  \"b\": true,\n  \"ark_api_key\": \"k\"\n}") << "a new key goes last";
}

TEST_F(IntegrationsConfig, SetReplacesANonObjectAndCreatesFolders) {
  write_text_file(file, "[1, 2, 3]");
  set_ark_api_key(file, "k");
  EXPECT_EQ(text(), "{\n  \"ark_api_key\": \"k\"\n}");
  const fs::path fresh = tmp / "a" / "b" / "integrations.json";
  // An empty key is still written as a member rather than left out, and both missing folders are
  // created.
  set_ark_api_key(fresh, "");
  EXPECT_EQ(read_text_file(fresh), "{\n  \"ark_api_key\": \"\"\n}");
}

TEST_F(IntegrationsConfig, WriteFailureReachesTheCaller) {
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_THROW(set_ark_api_key(file, "k"), fs::filesystem_error);
  // The failed write must leave the folder in the way as it was.
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace kestrel
