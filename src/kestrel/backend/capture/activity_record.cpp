#include "kestrel/backend/capture/activity_record.h"

#include <iostream>

#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/util/error_text.h"

namespace kestrel {
namespace {

// Python's truth value of a JSON value.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

DeliveryResult not_sent(const std::string& message) {
  DeliveryResult result;
  result.reply = failure_result(message);
  return result;
}

}  // namespace

Json build_activity_record(const std::string& recorded_at, int api_http_status,
                           const std::optional<std::string>& analysis,
                           const std::optional<Json>& raw_response,
                           const std::optional<std::string>& api_error,
                           const std::optional<Json>& capture_context,
                           const std::optional<std::string>& prompt,
                           const std::optional<std::string>& model) {
  Json record = Json::object();
  record["recorded_at"] = recorded_at;
  record["prompt"] = prompt ? *prompt : std::string(PROMPT);
  record["model"] = model ? *model : std::string(DEFAULT_ARK_MODEL);
  record["api_http_status"] = api_http_status;
  record["analysis"] = or_null(analysis);
  record["api_error"] = or_null(api_error);
  record["raw_response"] = or_null(raw_response);
  if (!capture_context || !capture_context->is_object() || capture_context->empty()) {
    return record;
  }
  const Json& ctx = *capture_context;
  auto copy = [&](const char* from, const char* to) {
    if (auto it = ctx.find(from); it != ctx.end()) record[to] = *it;
  };
  auto flag = [&](const char* from, const char* to) {
    if (auto it = ctx.find(from); it != ctx.end()) record[to] = truthy(*it) ? 1 : 0;
  };
  copy("capture_mode", "capture_mode");
  copy("capture_screenshot_count", "screenshot_count");
  copy("capture_images", "screenshot_metadata");
  if (auto it = ctx.find("mouse_current"); it != ctx.end()) {
    // A position pair; anything else has no coordinates to give.
    if (it->is_array() && it->size() >= 2) {
      record["mouse_x"] = (*it)[0];
      record["mouse_y"] = (*it)[1];
    }
  }
  copy("consecutive_same_mouse_cycles", "mouse_idle_cycles");
  copy("capture_trigger", "capture_trigger");
  flag("manual_capture", "manual_capture");
  flag("llm_skipped", "llm_skipped");
  copy("llm_skip_reason", "llm_skip_reason");
  return record;
}

DeliveryResult write_activity_json(CloudAPI& cloud, const std::string& recorded_at,
                                   int api_http_status, const std::optional<std::string>& analysis,
                                   const std::optional<Json>& raw_response,
                                   const std::optional<std::string>& api_error,
                                   const std::optional<Json>& capture_context,
                                   const std::optional<std::string>& prompt,
                                   const std::optional<std::string>& model) {
  try {
    const std::optional<std::string> phone = cloud.user_phone();
    if (!phone) {
      std::cout << kNotSignedInConsoleLine << std::endl;
      return not_sent(NOT_LOGGED_IN_MESSAGE);
    }
    return upload_activity_record(
        cloud, *phone,
        build_activity_record(recorded_at, api_http_status, analysis, raw_response, api_error,
                              capture_context, prompt, model));
  } catch (...) {
    // A record that cannot be built is not sent.
    return not_sent(current_error_text());
  }
}

DeliveryResult upload_activity_record(CloudAPI& cloud, const std::string& phone, Json record) {
  try {
    if (cloud.user_phone() != phone) {
      std::cout << kNotSignedInConsoleLine << std::endl;
      return not_sent(NOT_LOGGED_IN_MESSAGE);
    }
    return cloud.deliver_log(record, phone);
  } catch (...) {
    DeliveryResult result = not_sent(current_error_text());
    result.delivery = Delivery::Unknown;
    return result;
  }
}

}  // namespace kestrel
