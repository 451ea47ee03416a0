#include "kestrel/api/desktop_api/arguments.h"

#include "kestrel/api/desktop_api/api_error.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/util/text.h"

namespace kestrel {

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "布尔值";
    case Json::value_t::string:
      return "文本";
    case Json::value_t::array:
      return "列表";
    case Json::value_t::object:
      return "对象";
    default:
      return "数字";
  }
}

namespace {

[[noreturn]] void refuse(std::string_view method, std::string_view name, std::string_view wanted,
                         const Json& got) {
  std::string text;
  if (!method.empty()) {
    text += method;
    text += ": ";
  }
  text += "参数 ";
  text += name;
  text += " 应为";
  text += wanted;
  text += "，收到";
  text += json_type_name(got);
  throw ApiCallError(text);
}

}  // namespace

ArgList::ArgList(std::string_view method, const Json& args, size_t max_count) : method_(method) {
  if (args.is_null()) return;
  if (!args.is_array()) {
    throw ApiCallError(method_ + ": 参数应以列表传入，收到" + json_type_name(args));
  }
  if (args.size() > max_count) {
    throw ApiCallError(method_ + ": 最多接受 " + std::to_string(max_count) + " 个参数，收到 " +
                       std::to_string(args.size()) + " 个");
  }
  list_ = &args;
  size_ = args.size();
}

const Json* ArgList::get(size_t index) const {
  if (list_ == nullptr || index >= size_) return nullptr;
  const Json& value = (*list_)[index];
  return value.is_null() ? nullptr : &value;
}

std::string ArgList::text(size_t index, std::string_view name, std::string_view fallback) const {
  const Json* value = get(index);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) refuse(method_, name, "文本", *value);
  return value->get<std::string>();
}

std::string ArgList::required_text(size_t index, std::string_view name) const {
  const Json* value = get(index);
  if (value == nullptr) throw ApiCallError(method_ + ": 缺少参数 " + std::string(name));
  return text(index, name, "");
}

std::string ArgList::id_text(size_t index, std::string_view name) const {
  const Json* value = get(index);
  if (value == nullptr) throw ApiCallError(method_ + ": 缺少参数 " + std::string(name));
  if (value->is_number_integer()) return value->dump();
  if (!value->is_string()) refuse(method_, name, "文本", *value);
  return value->get<std::string>();
}

bool ArgList::flag(size_t index, bool fallback) const {
  if (list_ == nullptr || index >= size_) return fallback;
  return json_truthy((*list_)[index]);
}

std::optional<Json> ArgList::payload(size_t index, std::string_view name) const {
  const Json* value = get(index);
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) refuse(method_, name, "对象", *value);
  return *value;
}

Json ArgList::raw(size_t index) const {
  const Json* value = get(index);
  return value == nullptr ? Json() : *value;
}

std::string payload_text(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return "";
  auto it = payload.find(std::string(key));
  if (it == payload.end()) return "";
  if (!it->is_string()) refuse("", key, "文本", *it);
  return py_strip(it->get<std::string>());
}

}  // namespace kestrel
