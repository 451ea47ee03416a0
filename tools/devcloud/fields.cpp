/*
 * Reads typed request fields from one JSON object: from_body takes a parsed body as it is, while
 * from_query copies text parameters into the same object and marks it as query input. Every getter
 * goes through find, which treats null, and for query input empty text, as absent. Each getter
 * then returns a fallback or throws BadRequest with a message naming the field.
 */
#include "devcloud/fields.h"

#include <cmath>

#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace devcloud {

namespace {

[[noreturn]] void missing(std::string_view name) {
  throw BadRequest("缺少字段: " + std::string(name));
}

[[noreturn]] void wrong_type(std::string_view name, const char* expected) {
  throw BadRequest("字段类型错误: " + std::string(name) + " 应为" + expected);
}

}  // namespace

bool is_valid_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Only digits may stand outside the two dashes, so the stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  int year = std::stoi(std::string(text.substr(0, 4)));
  int month = std::stoi(std::string(text.substr(5, 2)));
  int day = std::stoi(std::string(text.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not, so 1900-02-29 is refused.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

Fields Fields::from_body(Json body) {
  if (!body.is_object()) throw BadRequest("请求体必须是 JSON 对象");
  Fields f;
  f.values_ = std::move(body);
  return f;
}

Fields Fields::from_query(const std::vector<std::pair<std::string, std::string>>& params) {
  Fields f;
  f.query_ = true;
  for (const auto& [name, value] : params) {
    // Keeps the first value, so for a=1&a=2 the field reads "1".
    if (!f.values_.contains(name)) f.values_[name] = value;
  }
  return f;
}

const Json* Fields::find(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->is_null()) return nullptr;
  if (query_ && it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  return &*it;
}

bool Fields::has(std::string_view name) const {
  return find(name) != nullptr;
}

std::string Fields::required_text(std::string_view name) const {
  const Json* v = find(name);
  if (!v) missing(name);
  if (!v->is_string()) wrong_type(name, "文本");
  const auto& s = v->get_ref<const std::string&>();
  // A string made only of white space counts as a missing field.
  if (kestrel::is_blank(s)) missing(name);
  return s;
}

std::string Fields::text(std::string_view name, std::string fallback) const {
  auto v = optional_text(name);
  return v ? *v : std::move(fallback);
}

std::optional<std::string> Fields::optional_text(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_type(name, "文本");
  return v->get<std::string>();
}

long long Fields::integer(std::string_view name, long long fallback, long long lo,
                          long long hi) const {
  const Json* v = find(name);
  if (!v) return fallback;
  std::optional<long long> value;
  if (v->is_number_integer()) {
    // An unsigned JSON value above the largest long long cannot be represented and is refused as
    // the wrong type.
    value = v->is_number_unsigned() && v->get<unsigned long long>() > 9223372036854775807ULL
                ? std::nullopt
                : std::optional<long long>(v->get<long long>());
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    // A float counts only when it is whole and its magnitude is under 9e15, where doubles still
    // hold every integer exactly: 3.0 gives 3, while 3.5 and 1e20 are refused.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) {
      value = static_cast<long long>(d);
    }
  } else if (v->is_string()) {
    // Text, which is all a query can give, is parsed as decimal; text that does not parse becomes
    // a wrong-type error.
    value = kestrel::parse_int_text(v->get_ref<const std::string&>());
  } else {
    wrong_type(name, "整数");
  }
  if (!value) wrong_type(name, "整数");
  if (*value < lo || *value > hi) {
    throw BadRequest("字段取值无效: " + std::string(name) + " 应在 " + std::to_string(lo) + " 到 " +
                     std::to_string(hi) + " 之间");
  }
  return *value;
}

std::optional<std::string> Fields::date(std::string_view name) const {
  auto v = optional_text(name);
  // For dates, empty text counts as absent even in a JSON body, unlike optional_text.
  if (!v || v->empty()) return std::nullopt;
  if (!is_valid_date(*v)) {
    throw BadRequest("日期格式无效: " + std::string(name) + " 应为 YYYY-MM-DD");
  }
  return v;
}

std::string Fields::required_date(std::string_view name) const {
  auto v = date(name);
  if (!v) missing(name);
  return *v;
}

}  // namespace devcloud
