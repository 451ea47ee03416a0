#pragma once
// Reading the fields of one request. POST requests carry a JSON object, GET requests
// query parameters (all text). A field that is missing where it is required, or has the
// wrong type, stops the request with BadRequest; the server answers it as a JSON error.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace devcloud {

using kestrel::Json;

class BadRequest : public kestrel::KestrelError {
 public:
  explicit BadRequest(const std::string& message, int status = 400)
      : KestrelError(message), status_(status) {}
  const char* kind() const noexcept override { return "BadRequest"; }
  int status() const { return status_; }

 private:
  int status_;
};

class Fields {
 public:
  // The body must be a JSON object.
  static Fields from_body(Json body);
  // Query parameters; the first value of a repeated name wins.
  static Fields from_query(const std::vector<std::pair<std::string, std::string>>& params);

  // Present and not null. An empty query parameter counts as absent.
  bool has(std::string_view name) const;
  // Required text that is not blank.
  std::string required_text(std::string_view name) const;
  // Text; absent or null gives `fallback`.
  std::string text(std::string_view name, std::string fallback = {}) const;
  // Text or absent (absent or null).
  std::optional<std::string> optional_text(std::string_view name) const;
  // Integer from a JSON integer, an integral JSON number or decimal text; absent gives
  // `fallback`; a value outside lo..hi is refused.
  long long integer(std::string_view name, long long fallback, long long lo, long long hi) const;
  // A YYYY-MM-DD date, or absent (absent, null or empty text).
  std::optional<std::string> date(std::string_view name) const;
  // A required YYYY-MM-DD date.
  std::string required_date(std::string_view name) const;

  const Json& all() const { return values_; }
  bool is_query() const { return query_; }

 private:
  const Json* find(std::string_view name) const;

  Json values_ = Json::object();
  bool query_ = false;
};

// A real calendar date written as YYYY-MM-DD.
bool is_valid_date(std::string_view text);

}  // namespace devcloud
