/*
 * Tests the privacy rules that decide which windows are hidden from capture. It covers the
 * built-in defaults, user text and regex rules compiled into CompiledPrivacyRules and queried with
 * excludes(), and the checking of rule lists that arrive as JSON with one error per bad rule. It
 * also covers the file-backed PrivacyRules store and the report of which rule kinds the current
 * desktop can enforce. Store tests work in a fresh temporary directory, so each run starts with no
 * rules file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "kestrel/backend/capture/privacy_rules.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

// Fills only instance, class and title; app_id keeps its default, so a case that needs an app id
// sets it on the result afterward.
NativeWindow window(std::string instance, std::string class_name, std::string title) {
  NativeWindow w;
  w.instance = std::move(instance);
  w.class_name = std::move(class_name);
  w.title = std::move(title);
  return w;
}

TEST(PrivacyRules, DefaultsHidePrivateBrowsingAndPasswordManagers) {
  // Compiled once from the defaults; every case below is judged by the same compiled set.
  const CompiledPrivacyRules rules(default_privacy_rules());
  // The last four cases show that an app match needs the whole name, so a longer instance that
  // merely contains a hidden app's name stays visible, and an all-empty window is never hidden.
  struct Case {
    NativeWindow w;
    bool hidden;
  } cases[] = {
      {window("Navigator", "firefox", "Mozilla Firefox Private Browsing"), true},
      {window("msedge", "Microsoft-edge", "New tab - [InPrivate] - Microsoft Edge"), true},
      {window("chromium", "Chromium", "新标签页 - Chromium（无痕）"), true},
      {window("chromium", "Chromium", "新的隐身标签页"), true},
      {window("google-chrome", "Google-chrome", "New Tab - Google Chrome (incognito)"), true},
      {window("keepassxc", "KeePassXC", "Passwords.kdbx"), true},
      {window("1password", "1Password", "Vault"), true},
      {window("bitwarden", "Bitwarden", "Bitwarden"), true},
      // Ordinary windows, and names that only contain a manager's name.
      {window("Navigator", "firefox", "Mozilla Firefox"), false},
      {window("xterm", "XTerm", "bash"), false},
      {window("keepassxc-helper", "Helper", "settings"), false},
      {window("", "", ""), false},
  };
  for (const auto& c : cases) {
    // Instance and title are streamed so a failing case can be told apart in the output.
    EXPECT_EQ(rules.excludes(c.w), c.hidden) << c.w.instance << " / " << c.w.title;
  }
}

TEST(PrivacyRules, TextAndExpressionRulesMatchAppNamesAndTitles) {
  // enabled defaults to true, so only the disabled-rule case passes a fourth argument.
  auto rule = [](PrivacyRuleTarget t, PrivacyRuleMatch m, const char* p, bool on = true) {
    return PrivacyRule{t, m, p, on};
  };
  using T = PrivacyRuleTarget;
  using M = PrivacyRuleMatch;
  // Instance and class are empty, so an app rule can only match through app_id; the lower-case
  // pattern matching a mixed-case id shows app text ignores case here too.
  NativeWindow wayland = window("", "", "Signal");
  wayland.app_id = "org.signal.Signal";
  struct Case {
    const char* name;
    PrivacyRule rule;
    NativeWindow w;
    bool hidden;
  } cases[] = {
      {"app text equals instance", rule(T::App, M::Text, "xterm"), window("xterm", "XTerm", "x"),
       true},
      {"app text ignores case of class", rule(T::App, M::Text, "xterm"),
       window("term", "XTERM", "x"), true},
      {"app text is not a substring match", rule(T::App, M::Text, "term"),
       window("xterm", "XTerm", "term"), false},
      {"app text never looks at titles", rule(T::App, M::Text, "secret"),
       window("a", "b", "secret"), false},
      {"app text matches a Wayland app id", rule(T::App, M::Text, "org.signal.signal"), wayland,
       true},
      {"title text is a substring", rule(T::Title, M::Text, "Bank"),
       window("a", "b", "My bank account"), true},
      {"title text never looks at classes", rule(T::Title, M::Text, "xterm"),
       window("xterm", "XTerm", "bash"), false},
      {"title text in Chinese", rule(T::Title, M::Text, "工资"),
       window("a", "b", "2026年工资表.xlsx"), true},
      {"title regex searches", rule(T::Title, M::Regex, "^Chat — \\d+ unread$"),
       window("a", "b", "Chat — 12 unread"), true},
      {"title regex is case-sensitive by default", rule(T::Title, M::Regex, "chat"),
       window("a", "b", "Chat"), false},
      {"title regex with inline flag", rule(T::Title, M::Regex, "(?i)chat"),
       window("a", "b", "CHAT"), true},
      {"title regex counts characters, not bytes", rule(T::Title, M::Regex, "^.{2}表$"),
       window("a", "b", "工资表"), true},
      {"app regex against instance or class", rule(T::App, M::Regex, "^Kee.*XC$"),
       window("keepassxc", "KeePassXC", "x"), true},
      {"invalid UTF-8 title does not break matching", rule(T::Title, M::Regex, "secret"),
       window("a", "b", "\xff\xfe secret"), true},
      {"disabled rule hides nothing", rule(T::Title, M::Text, "Bank", false),
       window("a", "b", "Bank"), false},
      {"catastrophic expression counts as hidden", rule(T::Title, M::Regex, "^(a+)+$"),
       window("a", "b", std::string(40, 'a') + "b"), true},
  };
  for (const auto& c : cases) {
    // Each rule is compiled alone, so a case's outcome depends on that one rule.
    const CompiledPrivacyRules rules({c.rule});
    // Timing each call turns the nested-quantifier case into a check that a runaway expression is
    // stopped and counted as hidden rather than left to run.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rules.excludes(c.w), c.hidden) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

// Lists are checked rule by rule with exact error texts: rules are numbered from 1, "match" and
// "enabled" may be left out, and a bad regex reports the compiler's message and position.
TEST(PrivacyRules, ListsFromThePageAreCheckedRuleByRule) {
  struct Case {
    const char* name;
    Json list;
    std::vector<std::string> errors;
  } cases[] = {
      {"valid",
       Json::parse(R"([{"target":"app","match":"text","pattern":"xterm"},
                                 {"target":"title","match":"regex","pattern":"a|b","enabled":false}])"),
       {}},
      {"not a list", Json::object(), {"规则列表格式不正确"}},
      {"bad regex",
       Json::parse(
           R"([{"target":"title","pattern":"ok"},{"target":"title","match":"regex","pattern":"(unclosed"}])"),
       {"第 2 条规则：正则表达式无法编译（第 10 个字节处）：missing closing parenthesis"}},
      {"empty pattern",
       Json::parse(R"([{"target":"title","match":"text","pattern":""}])"),
       {"第 1 条规则：匹配内容不能为空"}},
      {"unknown target",
       Json::parse(R"([{"target":"pid","pattern":"1"}])"),
       {"第 1 条规则：请选择按应用还是按窗口标题匹配"}},
      {"unknown match",
       Json::parse(R"([{"target":"app","match":"glob","pattern":"x*"}])"),
       {"第 1 条规则：匹配方式只能是文字或正则表达式"}},
      {"not an object", Json::parse(R"([1])"), {"第 1 条规则：格式不正确"}},
      {"too long",
       Json::array({Json{{"target", "title"}, {"pattern", std::string(1001, 'x')}}}),
       {"第 1 条规则：匹配内容过长（最多 1000 字节）"}},
  };
  // Only the error list is compared; a valid list must produce none.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_privacy_rules(c.list).errors, c.errors) << c.name;
  }
}

TEST(PrivacyRules, FileKeepsSavedRulesAndRefusesBadListsWhole) {
  test::TempDir dir;
  const auto file = dir / "privacy_rules.json";
  {
    // A store on a missing file starts from the defaults and does not write the file until a save.
    PrivacyRules store(file);
    EXPECT_EQ(store.rules(), default_privacy_rules());
    EXPECT_FALSE(std::filesystem::exists(file));
    // After a save, compiled() reflects only the saved list, so the default that hid the password
    // manager no longer applies.
    const auto saved = store.save(Json::parse(R"([{"target":"app","pattern":"xterm"}])"));
    ASSERT_TRUE(saved.ok);
    EXPECT_TRUE(store.compiled()->excludes(window("xterm", "XTerm", "")));
    EXPECT_FALSE(store.compiled()->excludes(window("keepassxc", "KeePassXC", "")));

    // One bad rule refuses the whole list: the valid first rule is not applied and the store keeps
    // its single earlier rule.
    const auto refused = store.save(Json::parse(
        R"([{"target":"app","pattern":"keepassxc"},{"target":"title","match":"regex","pattern":"["}])"));
    EXPECT_FALSE(refused.ok);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_TRUE(refused.errors[0].starts_with("第 2 条规则：正则表达式无法编译"))
        << refused.errors[0];
    EXPECT_EQ(store.rules().size(), 1u);
  }
  // A new store on the same file reads back the saved rule without a load error, and the file must
  // be readable by its owner only.
  PrivacyRules reopened(file);
  ASSERT_EQ(reopened.rules().size(), 1u);
  EXPECT_EQ(reopened.rules()[0].pattern, "xterm");
  EXPECT_FALSE(reopened.load_error());
  test::expect_owner_only(file);
}

TEST(PrivacyRules, UnusableFileLeavesDefaultsAndTheFileAlone) {
  test::TempDir dir;
  const auto file = dir / "privacy_rules.json";
  // Three unusable contents: broken JSON, an object holding an invalid regex, and an empty list;
  // each must leave the defaults active, report a load error and keep the file byte for byte.
  for (const char* text :
       {"{not json", R"({"rules":[{"target":"title","match":"regex","pattern":"("}]})", "[]"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store reads it.
    std::ofstream(file) << text;
    PrivacyRules store(file);
    EXPECT_EQ(store.rules(), default_privacy_rules()) << text;
    EXPECT_TRUE(store.load_error()) << text;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

// With all four abilities the level is "full"; with only the last one it is "focused_titles",
// which allows title rules but not app rules; with no window list nothing can be enforced.
TEST(PrivacyRules, EnforcementSaysWhatThisDesktopCanDo) {
  EXPECT_EQ(privacy_enforcement(WindowListAbilities{true, true, true, true})["level"], "full");
  const Json focused = privacy_enforcement(WindowListAbilities{false, false, false, true});
  EXPECT_EQ(focused["level"], "focused_titles");
  EXPECT_EQ(focused["app_rules"], false);
  EXPECT_EQ(focused["title_rules"], true);
  const Json none = privacy_enforcement(std::nullopt);
  EXPECT_EQ(none["level"], "none");
  EXPECT_EQ(none["title_rules"], false);
}

}  // namespace
}  // namespace kestrel
