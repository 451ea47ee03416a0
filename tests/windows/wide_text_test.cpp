/*
 * Checks that to_wide and to_utf8 round-trip mixed Chinese, emoji and path text, keep empty input
 * empty, and turn an invalid byte or a lone surrogate into U+FFFD.
 */
#include "kestrel/native/windows/wide_text.h"

#include <gtest/gtest.h>

namespace kestrel::windows {
namespace {

TEST(WideText, RoundTripsChineseAndAstralText) {
  const std::string text = "NorvaneAI日报助手 😀 C:\\Users\\张三";
  const std::wstring wide = to_wide(text);
  // Fourteen wide units: nine Latin letters, four CJK characters and the blank, each one unit.
  EXPECT_EQ(wide.substr(0, 14), L"NorvaneAI日报助手 ");
  EXPECT_EQ(to_utf8(wide), text);
  EXPECT_EQ(to_wide(""), L"");
  EXPECT_EQ(to_utf8(L""), "");
}

TEST(WideText, BrokenInputBecomesReplacementCharacters) {
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\uFFFDb");
  const wchar_t lone_surrogate[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
  EXPECT_EQ(to_utf8(lone_surrogate), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace kestrel::windows
