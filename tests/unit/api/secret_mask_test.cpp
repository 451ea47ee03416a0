#include "kestrel/api/desktop_api/secret_mask.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(SecretMaskTest, NeverShowsMoreThanAThirdOfTheKey) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "********"},
      {"0123456789abcde", "********"},  // 15
      {"0123456789abcdef", "********cdef"},
      {"0123456789abcdefghijklmn", "0123********klmn"},
      {"ak-0b1c2d3e-4f5a-6b7c-8d9e-0f1a2b3c4d5e", "ak-0********4d5e"},
      {"密钥密钥密钥密钥密钥密钥密钥密钥", "********密钥密钥"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string masked = mask_secret(c.key);
    EXPECT_EQ(masked, c.shown);
    if (!c.key.empty()) {
      EXPECT_EQ(masked.find(c.key), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kestrel
