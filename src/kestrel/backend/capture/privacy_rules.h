#pragma once
// The user's list of windows that are never captured: each rule names an application
// (X11 WM_CLASS instance or class, Wayland app id) or a window title, as plain text or as
// a PCRE2 regular expression. Kept in a JSON file of the data folder; a list with a
// rule that does not compile is refused whole and leaves the file as it was.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/native/window_list.h"
#include "kestrel/util/json.h"

namespace kestrel {

enum class PrivacyRuleTarget { App, Title };
enum class PrivacyRuleMatch { Text, Regex };

struct PrivacyRule {
  PrivacyRuleTarget target = PrivacyRuleTarget::Title;
  PrivacyRuleMatch match = PrivacyRuleMatch::Text;
  std::string pattern;
  bool enabled = true;
  // {"target": "app"|"title", "match": "text"|"regex", "pattern", "enabled"}
  Json to_json() const;
  bool operator==(const PrivacyRule&) const = default;
};

// The rules a new installation starts with: private browser windows by title and
// password managers by class.
std::vector<PrivacyRule> default_privacy_rules();

// A rule list read from the page or the file; the errors name the rule ("第 2 条规则：…")
// and say what is wrong. Empty errors: the list is usable.
struct PrivacyRulesParse {
  std::vector<PrivacyRule> rules;
  std::vector<std::string> errors;
};
PrivacyRulesParse parse_privacy_rules(const Json& list);

// The enabled rules, compiled once, matched against windows. Immutable; share freely.
class CompiledPrivacyRules {
 public:
  // Throws std::invalid_argument when a rule does not compile (parse first).
  explicit CompiledPrivacyRules(const std::vector<PrivacyRule>& rules);
  ~CompiledPrivacyRules();
  CompiledPrivacyRules(const CompiledPrivacyRules&) = delete;
  CompiledPrivacyRules& operator=(const CompiledPrivacyRules&) = delete;

  bool empty() const { return rules_.empty(); }
  bool has_app_rules() const;
  // Whether some enabled rule hides the window. Text matches ignore ASCII case: app names
  // must equal the instance, class or app id, titles must contain the text. Expressions
  // search the title or each app name. An expression that exceeds the match limits
  // counts as a match: hiding too much is the safe side.
  bool excludes(const NativeWindow& window) const;

 private:
  struct Compiled;
  std::vector<std::unique_ptr<Compiled>> rules_;
};

// What this desktop can enforce of the rules, for the privacy page.
// {"level": "full"|"focused_titles"|"none", "message", "app_rules", "title_rules"}
Json privacy_enforcement(const std::optional<WindowListAbilities>& abilities);

// The rule file and the compiled rules in effect. Thread-safe.
class PrivacyRules {
 public:
  // Reads the file; a missing file means the defaults. A file that cannot be used also
  // leaves the defaults in effect, keeps the file as it is and reports load_error().
  explicit PrivacyRules(std::filesystem::path file);

  std::vector<PrivacyRule> rules() const;
  std::shared_ptr<const CompiledPrivacyRules> compiled() const;
  std::optional<std::string> load_error() const;

  struct SaveResult {
    bool ok = false;
    std::vector<std::string> errors;  // rule errors, or the file's write error
  };
  // Validates the list as the page sends it; only a fully valid list is written
  // (atomically) and takes effect.
  SaveResult save(const Json& list);

  // What the desktop's window list can do (nullopt: no window list at all).
  void set_abilities(std::optional<WindowListAbilities> abilities);
  std::optional<WindowListAbilities> abilities() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::vector<PrivacyRule> rules_;
  std::shared_ptr<const CompiledPrivacyRules> compiled_;
  std::optional<std::string> load_error_;
  std::optional<WindowListAbilities> abilities_;
};

}  // namespace kestrel
