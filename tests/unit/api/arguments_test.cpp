#include "kestrel/api/desktop_api/arguments.h"

#include <gtest/gtest.h>

#include "kestrel/api/desktop_api/api_error.h"

namespace kestrel {
namespace {

TEST(ArgListTest, MissingAndNullEntriesTakeTheDefault) {
  Json args = Json::parse(R"(["2026-03", null])");
  ArgList list("get_log_calendar", args, 3);
  EXPECT_EQ(list.text(0, "month", ""), "2026-03");
  EXPECT_EQ(list.text(1, "month", "fallback"), "fallback");
  EXPECT_EQ(list.text(2, "month", "fallback"), "fallback");
  EXPECT_FALSE(list.payload(1, "payload").has_value());

  const Json nothing;
  ArgList none("get_bootstrap", nothing, 0);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.flag(0, true));
}

TEST(ArgListTest, RefusesWrongShapesWithTheArgumentName) {
  struct Case {
    const char* args;
    size_t max;
    std::function<void(const ArgList&)> read;
    const char* needle;
  };
  const Case cases[] = {
      {R"({"a": 1})", 1, [](const ArgList&) {}, "列表"},
      {R"([1, 2])", 1, [](const ArgList&) {}, "最多接受 1 个参数"},
      {R"([5])", 1, [](const ArgList& l) { l.text(0, "month", ""); }, "参数 month 应为文本"},
      {R"(["x"])", 1, [](const ArgList& l) { l.payload(0, "payload"); }, "参数 payload 应为对象"},
      {R"([])", 1, [](const ArgList& l) { l.required_text(0, "day_key"); }, "缺少参数 day_key"},
      {R"([1.5])", 1, [](const ArgList& l) { l.id_text(0, "entry_id"); }, "entry_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    try {
      const Json args = Json::parse(c.args);
      ArgList list("op", args, c.max);
      c.read(list);
      FAIL() << "no error";
    } catch (const ApiCallError& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("op", 0), 0u) << e.what();
    }
  }
}

TEST(ArgListTest, IdsAcceptDecimalIntegersAndFlagsTakeTruthValues) {
  Json args = Json::parse(R"([42, "activity_1", 0, "x", [], {"a": 1}])");
  ArgList list("op", args, 6);
  EXPECT_EQ(list.id_text(0, "id"), "42");
  EXPECT_EQ(list.id_text(1, "id"), "activity_1");
  EXPECT_FALSE(list.flag(2, true));
  EXPECT_TRUE(list.flag(3, false));
  EXPECT_FALSE(list.flag(4, true));
  EXPECT_TRUE(list.flag(5, false));
}

TEST(PayloadTextTest, TrimsTextAndRefusesOtherTypes) {
  Json payload = Json::parse(R"({"phone": " \u3000138 \n", "name": null, "n": 7})");
  EXPECT_EQ(payload_text(payload, "phone"), "138");
  EXPECT_EQ(payload_text(payload, "missing"), "");
  EXPECT_THROW(payload_text(payload, "name"), ApiCallError);
  EXPECT_THROW(payload_text(payload, "n"), ApiCallError);
}

}  // namespace
}  // namespace kestrel
