#include "kestrel/api/desktop_api/update_rules.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

Json reply_with(const char* update_type, const char* version) {
  return Json{{"success", true},
              {"has_update", true},
              {"update",
               {{"version", version},
                {"update_type", update_type},
                {"download_url", "http://127.0.0.1/x.exe"}}}};
}

TEST(UpdateRulesTest, SkippedVersionIsHiddenUnlessForced) {
  auto skipped = [](const std::string& v) { return v == "1.2.2"; };
  struct Case {
    const char* type;
    const char* version;
    bool offered;
  };
  const Case cases[] = {
      {"normal", "1.2.2", false},
      {"force", "1.2.2", true},
      {"normal", "1.2.3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.version);
    auto out = apply_update_rules(reply_with(c.type, c.version), Os::Windows, skipped);
    if (c.offered) {
      EXPECT_EQ(out.reply["has_update"], true);
      EXPECT_EQ(out.reply["update"]["platform"], "windows");
      ASSERT_TRUE(out.remember.has_value());
      EXPECT_EQ(*out.remember, out.reply["update"]);
    } else {
      EXPECT_EQ(out.reply, (Json{{"success", true}, {"has_update", false}}));
      EXPECT_FALSE(out.remember.has_value());
    }
  }
}

TEST(UpdateRulesTest, PlatformFollowsTheSystemAndRepliesWithoutUpdatePassThrough) {
  auto never = [](const std::string&) { return false; };
  EXPECT_EQ(apply_update_rules(reply_with("", "2.0"), Os::MacOS, never).reply["update"]["platform"],
            "macos");
  EXPECT_EQ(apply_update_rules(reply_with("", "2.0"), Os::Other, never).reply["update"]["platform"],
            "windows");

  Json none = {{"success", true}, {"has_update", false}};
  auto out = apply_update_rules(none, Os::Windows, never);
  EXPECT_EQ(out.reply, none);
  EXPECT_FALSE(out.remember.has_value());

  Json failed = {{"success", false}, {"message", "检查更新失败: x"}};
  EXPECT_EQ(apply_update_rules(failed, Os::Windows, never).reply, failed);
}

}  // namespace
}  // namespace kestrel
