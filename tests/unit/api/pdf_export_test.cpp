#include "kestrel/api/desktop_api/pdf_export.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(Base64LenientTest, DecodesSkippingForeignBytes) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"JVBERi0=", "%PDF-"},
      {"JVBE\r\nRi0x\n", "%PDF-1"},
      {" J V B E R i 0 = ", "%PDF-"},
      {"YQ==", "a"},
      {"YQ==trailing junk is not read", "a"},
      {"YWI=", "ab"},
      {"Y*Q!=#=", "a"},
      {"=YQ==", "a"},  // padding before any data character of a group is skipped
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_base64_lenient(c.in), c.out);
  }
}

TEST(Base64LenientTest, WrongPaddingAndNonAsciiFail) {
  for (const char* bad : {"YQ", "YQ=", "YWJ", "Y", "YWJjZ", "YWJj\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decode_base64_lenient(bad), Base64Error);
  }
}

TEST(Base64LenientTest, DataUrlPrefixIsDropped) {
  EXPECT_EQ(strip_data_url_prefix("data:application/pdf;base64,JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_prefix("JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_prefix("a,b,c"), "b,c");
}

TEST(ChosenSavePathsTest, OnlyRememberedPathsAreAllowed) {
  ChosenSavePaths paths;
  EXPECT_FALSE(paths.contains("/tmp/a.pdf"));
  paths.remember("/tmp/a.pdf");
  EXPECT_TRUE(paths.contains("/tmp/a.pdf"));
  EXPECT_FALSE(paths.contains("/tmp/./a.pdf"));
}

}  // namespace
}  // namespace kestrel
