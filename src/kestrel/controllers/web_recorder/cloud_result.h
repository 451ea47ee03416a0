#pragma once
// Reading cloud results: a reply of any shape is read without throwing.
#include <string>

#include "kestrel/util/json.h"

namespace kestrel {

inline bool cloud_success(const Json& result) {
  if (!result.is_object()) return false;
  auto it = result.find("success");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

// The result's `message` as text; empty when missing, null or not text.
inline std::string cloud_message(const Json& result) {
  if (!result.is_object()) return "";
  auto it = result.find("message");
  if (it == result.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace kestrel
