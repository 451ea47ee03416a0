// The privacy page's operations over the real rule file.
#include <gtest/gtest.h>

#include "desktop_api_rig.h"
#include "kestrel/backend/runtime/paths.h"

namespace kestrel::test {
namespace {

TEST(DesktopApiPrivacy, PageReadsDefaultsSavesRulesAndRefusesBadExpressions) {
  ApiRig rig;
  const Json first = rig.call("get_privacy_rules");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["rules"], first["defaults"]);
  EXPECT_EQ(first["rules"].size(), 8u);
  EXPECT_EQ(
      first["rules"][0],
      Json::parse(R"({"target":"title","match":"text","pattern":"InPrivate","enabled":true})"));
  // The rig's desktop tells nothing of its windows: the page must say so.
  EXPECT_EQ(first["enforcement"]["level"], "none");

  const Json bad = rig.call("save_privacy_rules", Json::parse(R"([{"rules": [
      {"target": "title", "match": "text", "pattern": "工资"},
      {"target": "title", "match": "regex", "pattern": "(?<name"}]}])"));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["message"].get<std::string>().starts_with("第 2 条规则：正则表达式无法编译"))
      << bad.dump();
  EXPECT_EQ(bad["errors"].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(rig.paths().privacy_rules_path()));
  EXPECT_EQ(rig.call("get_privacy_rules")["rules"], first["defaults"]);

  const Json good = rig.call("save_privacy_rules", Json::parse(R"([{"rules": [
      {"target": "title", "match": "text", "pattern": "工资"},
      {"target": "app", "match": "regex", "pattern": "^(?i)signal$", "enabled": false}]}])"));
  ASSERT_EQ(good["ok"], true) << good.dump();
  EXPECT_EQ(good["message"], "隐私规则已保存，下次截图起生效");
  EXPECT_EQ(good["rules"].size(), 2u);
  EXPECT_EQ(good["rules"][1]["enabled"], false);
  EXPECT_EQ(read_json_object_file(rig.paths().privacy_rules_path())["rules"], good["rules"]);

  // Not a list at all: refused with a message, nothing changes.
  const Json shapeless = rig.call("save_privacy_rules", Json::parse(R"([{"rules": "x"}])"));
  EXPECT_EQ(shapeless["ok"], false);
  EXPECT_EQ(shapeless["message"], "规则列表格式不正确");
  EXPECT_EQ(rig.call("get_privacy_rules")["rules"], good["rules"]);
  EXPECT_EQ(rig.call("save_privacy_rules", Json::array())["ok"], false);
}

}  // namespace
}  // namespace kestrel::test
