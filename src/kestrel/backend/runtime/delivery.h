#pragma once
// How one upload to the cloud ended, told finely enough for a caller that must neither
// lose a record nor store it twice.
#include <optional>
#include <string>

#include "kestrel/util/json.h"

namespace kestrel {

enum class Delivery {
  Accepted,  // the cloud said it stored the record
  Refused,   // the cloud answered that it did not store it
  NotSent,   // the request never reached the cloud (signed out, no connection)
  Unknown,   // the request may have reached the cloud, but no clear answer came back
};

struct DeliveryResult {
  Delivery delivery = Delivery::NotSent;
  Json reply;            // the cloud result ({"success": ..., "message": ...})
  long http_status = 0;  // 0 when no reply arrived
  // The reply's Retry-After header, as the server wrote it.
  std::optional<std::string> retry_after;

  bool accepted() const { return delivery == Delivery::Accepted; }
  explicit operator bool() const { return accepted(); }
  std::string message() const {
    auto it = reply.find("message");
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
};

}  // namespace kestrel
