#include "kestrel/backend/capture/privacy_rules.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kestrel {
namespace {

// Enough for any list a person keeps by hand, small enough that matching every window
// against it stays cheap.
constexpr size_t kMaxRules = 200;
constexpr size_t kMaxPatternBytes = 1000;
// Bounds for one expression against one text: a pathological expression ends as a
// (hiding) match instead of stalling the capture.
constexpr uint32_t kMatchLimit = 100000;
constexpr uint32_t kDepthLimit = 10000;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string rule_label(size_t index) {
  return "第 " + std::to_string(index + 1) + " 条规则：";
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// Compiles with UTF and Unicode properties; invalid UTF-8 in a window title then simply
// does not match. The error text carries PCRE2's message and the offset.
Code compile_expression(const std::string& pattern, std::string* error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  if (!re && error) {
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(code, message, sizeof message);
    *error = "正则表达式无法编译（第 " + std::to_string(offset + 1) + " 个字节处）：" +
             reinterpret_cast<const char*>(message);
  }
  return Code(re);
}

}  // namespace

Json PrivacyRule::to_json() const {
  Json j = Json::object();
  j["target"] = target == PrivacyRuleTarget::App ? "app" : "title";
  j["match"] = match == PrivacyRuleMatch::Regex ? "regex" : "text";
  j["pattern"] = pattern;
  j["enabled"] = enabled;
  return j;
}

std::vector<PrivacyRule> default_privacy_rules() {
  std::vector<PrivacyRule> rules;
  for (const char* title : {"InPrivate", "Private Browsing", "无痕", "隐身", "Incognito"}) {
    rules.push_back({PrivacyRuleTarget::Title, PrivacyRuleMatch::Text, title, true});
  }
  for (const char* app : {"KeePassXC", "1Password", "Bitwarden"}) {
    rules.push_back({PrivacyRuleTarget::App, PrivacyRuleMatch::Text, app, true});
  }
  return rules;
}

PrivacyRulesParse parse_privacy_rules(const Json& list) {
  PrivacyRulesParse out;
  if (!list.is_array()) {
    out.errors.push_back("规则列表格式不正确");
    return out;
  }
  if (list.size() > kMaxRules) {
    out.errors.push_back("规则最多 " + std::to_string(kMaxRules) + " 条");
    return out;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    if (!item.is_object()) {
      out.errors.push_back(rule_label(i) + "格式不正确");
      continue;
    }
    PrivacyRule rule;
    const Json target = item.value("target", Json());
    const Json match = item.value("match", Json("text"));
    const Json pattern = item.value("pattern", Json());
    const Json enabled = item.value("enabled", Json(true));
    std::string error;
    if (target == "app") {
      rule.target = PrivacyRuleTarget::App;
    } else if (target == "title") {
      rule.target = PrivacyRuleTarget::Title;
    } else {
      error = "请选择按应用还是按窗口标题匹配";
    }
    if (match == "regex") {
      rule.match = PrivacyRuleMatch::Regex;
    } else if (match != "text" && error.empty()) {
      error = "匹配方式只能是文字或正则表达式";
    }
    if (!enabled.is_boolean() && error.empty()) error = "启用状态格式不正确";
    rule.enabled = enabled.is_boolean() ? enabled.get<bool>() : true;
    if (pattern.is_string()) rule.pattern = pattern.get<std::string>();
    if (error.empty()) {
      if (!pattern.is_string() || rule.pattern.empty()) {
        error = "匹配内容不能为空";
      } else if (rule.pattern.size() > kMaxPatternBytes) {
        error = "匹配内容过长（最多 " + std::to_string(kMaxPatternBytes) + " 字节）";
      } else if (rule.match == PrivacyRuleMatch::Regex) {
        compile_expression(rule.pattern, &error);
      }
    }
    if (!error.empty()) {
      out.errors.push_back(rule_label(i) + error);
      continue;
    }
    out.rules.push_back(std::move(rule));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Compiled rules

struct CompiledPrivacyRules::Compiled {
  PrivacyRuleTarget target;
  std::string lowered;  // text rules
  Code code;            // expression rules
};

CompiledPrivacyRules::CompiledPrivacyRules(const std::vector<PrivacyRule>& rules) {
  for (const PrivacyRule& rule : rules) {
    if (!rule.enabled) continue;
    auto c = std::make_unique<Compiled>();
    c->target = rule.target;
    if (rule.match == PrivacyRuleMatch::Regex) {
      std::string error;
      c->code = compile_expression(rule.pattern, &error);
      if (!c->code) throw std::invalid_argument(error);
    } else {
      c->lowered = ascii_lowered(rule.pattern);
    }
    rules_.push_back(std::move(c));
  }
}

CompiledPrivacyRules::~CompiledPrivacyRules() = default;

bool CompiledPrivacyRules::has_app_rules() const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [](const auto& r) { return r->target == PrivacyRuleTarget::App; });
}

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

bool expression_finds(const pcre2_code* code, std::string_view text) {
  // Per thread: captures and the page's checks may match at the same time.
  thread_local std::unique_ptr<pcre2_match_context, MatchContextFree> context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c) {
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_set_depth_limit(c, kDepthLimit);
    }
    return std::unique_ptr<pcre2_match_context, MatchContextFree>(c);
  }();
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return true;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data.get(), context.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Limits hit or any other failure to decide: hide rather than send.
  return true;
}

}  // namespace

bool CompiledPrivacyRules::excludes(const NativeWindow& window) const {
  std::string lowered_title;
  std::array<std::string, 3> lowered_apps;
  bool lowered = false;
  const std::array<const std::string*, 3> apps = {&window.instance, &window.class_name,
                                                  &window.app_id};
  for (const auto& rule : rules_) {
    if (rule->code) {
      if (rule->target == PrivacyRuleTarget::Title) {
        if (!window.title.empty() && expression_finds(rule->code.get(), window.title)) return true;
      } else {
        for (const std::string* app : apps) {
          if (!app->empty() && expression_finds(rule->code.get(), *app)) return true;
        }
      }
      continue;
    }
    if (!lowered) {
      lowered_title = ascii_lowered(window.title);
      for (size_t i = 0; i < apps.size(); ++i) lowered_apps[i] = ascii_lowered(*apps[i]);
      lowered = true;
    }
    if (rule->target == PrivacyRuleTarget::Title) {
      if (lowered_title.find(rule->lowered) != std::string::npos) return true;
    } else {
      for (const std::string& app : lowered_apps) {
        if (!app.empty() && app == rule->lowered) return true;
      }
    }
  }
  return false;
}

Json privacy_enforcement(const std::optional<WindowListAbilities>& abilities) {
  Json j = Json::object();
  if (abilities && abilities->geometry && abilities->all_windows) {
    j["level"] = "full";
    j["message"] = "此桌面可以执行全部规则：每台显示器上所有可见的被排除窗口都会被涂成灰色。";
    j["app_rules"] = abilities->app_names;
    j["title_rules"] = abilities->titles;
    if (!abilities->app_names) {
      j["message"] = "此桌面可以按窗口标题隐藏所有可见窗口；无法读取应用名称，按应用的规则不生效。";
    }
  } else if (abilities && abilities->titles) {
    j["level"] = "focused_titles";
    j["message"] =
        "此桌面无法读取窗口的位置：只有按标题的规则生效，且只对当前焦点窗口生效；"
        "焦点窗口被排除时整次截图都不发送。按应用的规则" +
        std::string(abilities->app_names ? "同样只对焦点窗口生效。" : "不生效。");
    j["app_rules"] = abilities->app_names;
    j["title_rules"] = true;
  } else {
    j["level"] = "none";
    j["message"] = "此桌面无法读取窗口信息，规则暂时无法执行；请勿在截图期间打开需要隐藏的窗口。";
    j["app_rules"] = false;
    j["title_rules"] = false;
  }
  return j;
}

// ---------------------------------------------------------------------------------------
// The rule file

PrivacyRules::PrivacyRules(std::filesystem::path file) : file_(std::move(file)) {
  rules_ = default_privacy_rules();
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) {
    std::optional<std::string> text = read_text_file(file_);
    std::optional<Json> doc = text ? parse_json(*text) : std::nullopt;
    if (!doc || !doc->is_object() || !doc->contains("rules")) {
      load_error_ = "隐私规则文件无法读取，已使用默认规则：" + file_.string();
    } else {
      PrivacyRulesParse parsed = parse_privacy_rules((*doc)["rules"]);
      if (!parsed.errors.empty()) {
        load_error_ = "隐私规则文件有误，已使用默认规则：" + parsed.errors.front();
      } else {
        rules_ = std::move(parsed.rules);
      }
    }
  }
  compiled_ = std::make_shared<const CompiledPrivacyRules>(rules_);
}

std::vector<PrivacyRule> PrivacyRules::rules() const {
  std::lock_guard lock(mu_);
  return rules_;
}

std::shared_ptr<const CompiledPrivacyRules> PrivacyRules::compiled() const {
  std::lock_guard lock(mu_);
  return compiled_;
}

std::optional<std::string> PrivacyRules::load_error() const {
  std::lock_guard lock(mu_);
  return load_error_;
}

PrivacyRules::SaveResult PrivacyRules::save(const Json& list) {
  PrivacyRulesParse parsed = parse_privacy_rules(list);
  if (!parsed.errors.empty()) return SaveResult{false, std::move(parsed.errors)};
  auto compiled = std::make_shared<const CompiledPrivacyRules>(parsed.rules);
  Json doc = Json::object();
  doc["version"] = 1;
  Json items = Json::array();
  for (const PrivacyRule& r : parsed.rules) items.push_back(r.to_json());
  doc["rules"] = std::move(items);
  std::lock_guard lock(mu_);
  try {
    write_json_file(file_, doc, true);
  } catch (const std::exception& e) {
    return SaveResult{false, {std::string("隐私规则无法保存：") + e.what()}};
  }
  rules_ = std::move(parsed.rules);
  compiled_ = std::move(compiled);
  load_error_.reset();
  return SaveResult{true, {}};
}

void PrivacyRules::set_abilities(std::optional<WindowListAbilities> abilities) {
  std::lock_guard lock(mu_);
  abilities_ = abilities;
}

std::optional<WindowListAbilities> PrivacyRules::abilities() const {
  std::lock_guard lock(mu_);
  return abilities_;
}

}  // namespace kestrel
