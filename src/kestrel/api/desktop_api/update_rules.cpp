#include "kestrel/api/desktop_api/update_rules.h"

#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/models/logs/activity_log.h"

namespace kestrel {

UpdateCheckOutcome apply_update_rules(Json reply, Os os,
                                      const std::function<bool(const std::string&)>& is_skipped) {
  UpdateCheckOutcome outcome;
  if (!reply.is_object()) {
    outcome.reply = std::move(reply);
    return outcome;
  }
  auto update = reply.find("update");
  const bool has_object = update != reply.end() && update->is_object();
  if (has_object) (*update)["platform"] = std::string(update_platform_name(os));

  if (json_truthy(reply.value("success", Json())) &&
      json_truthy(reply.value("has_update", Json()))) {
    std::string version;
    bool forced = false;
    if (has_object) {
      auto v = update->find("version");
      if (v != update->end() && v->is_string()) version = v->get<std::string>();
      auto type = update->find("update_type");
      forced = type != update->end() && type->is_string() && *type == "force";
    }
    if (!forced && !version.empty() && is_skipped(version)) {
      outcome.reply = Json{{"success", true}, {"has_update", false}};
      return outcome;
    }
    if (has_object) outcome.remember = *update;
  }
  outcome.reply = std::move(reply);
  return outcome;
}

}  // namespace kestrel
