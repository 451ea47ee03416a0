// The privacy page: which windows are never captured, and what this desktop can enforce.
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/capture/privacy_rules.h"

namespace kestrel {
namespace {

Json rules_json(const std::vector<PrivacyRule>& rules) {
  Json list = Json::array();
  for (const PrivacyRule& r : rules) list.push_back(r.to_json());
  return list;
}

Json unavailable() {
  return Json{{"ok", false}, {"message", "隐私规则不可用"}};
}

}  // namespace

Json DesktopWebApi::get_privacy_rules() {
  if (!deps_.privacy) return unavailable();
  PrivacyRules& privacy = *deps_.privacy;
  Json j = Json::object();
  j["ok"] = true;
  j["rules"] = rules_json(privacy.rules());
  j["defaults"] = rules_json(default_privacy_rules());
  j["enforcement"] = privacy_enforcement(privacy.abilities());
  if (auto error = privacy.load_error()) j["load_error"] = *error;
  return j;
}

Json DesktopWebApi::save_privacy_rules(const Json& payload) {
  if (!deps_.privacy) return unavailable();
  const Json rules = payload.is_object() ? payload.value("rules", Json()) : Json();
  const PrivacyRules::SaveResult saved = deps_.privacy->save(rules);
  if (!saved.ok) {
    Json j = Json::object();
    j["ok"] = false;
    j["message"] = saved.errors.empty() ? std::string("隐私规则未保存") : saved.errors.front();
    j["errors"] = saved.errors;
    return j;
  }
  Json j = get_privacy_rules();
  j["message"] = "隐私规则已保存，下次截图起生效";
  return j;
}

}  // namespace kestrel
