#pragma once
// Reading the values a page sends. Positional arguments come as one JSON list (a
// missing or null entry takes the operation's default: the page's `undefined` arrives
// as null); payloads are JSON objects whose text fields are trimmed. A value of the
// wrong type throws ApiCallError naming the argument, so the page sees which one.
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/util/json.h"

namespace kestrel {

// The positional argument list of one call.
class ArgList {
 public:
  // `args` may be null (no arguments) or a list; anything else is refused. A list
  // longer than `max_count` is refused too.
  // The list refers to `args`, which must outlive it.
  ArgList(std::string_view method, const Json& args, size_t max_count);
  ArgList(std::string_view method, Json&& args, size_t max_count) = delete;

  size_t size() const { return size_; }
  // The argument at `index`, or nullptr when it was not sent or is null.
  const Json* get(size_t index) const;

  // Text argument: a string as it is; absent/null gives `fallback`.
  std::string text(size_t index, std::string_view name, std::string_view fallback) const;
  // Text argument without a default: absent/null is refused.
  std::string required_text(size_t index, std::string_view name) const;
  // Identifier argument: a string, or an integer written in decimal.
  std::string id_text(size_t index, std::string_view name) const;
  // Flag argument, taken by truth value (false, null, 0, "", [] and {} are false).
  bool flag(size_t index, bool fallback) const;
  // Payload argument: an object; absent/null gives nullopt; any other type is refused.
  std::optional<Json> payload(size_t index, std::string_view name) const;
  // The raw value (null when absent), for operations that check it themselves.
  Json raw(size_t index) const;

 private:
  std::string method_;
  const Json* list_ = nullptr;
  size_t size_ = 0;
};

// The kind of a JSON value in the page's words ("文本", "数字", "对象", ...).
std::string json_type_name(const Json& value);

// A text field of a payload with white space removed at both ends; a missing field is
// empty text. Null, numbers and other non-text values are refused.
std::string payload_text(const Json& payload, std::string_view key);

}  // namespace kestrel
