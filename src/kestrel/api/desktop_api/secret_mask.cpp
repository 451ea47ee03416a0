#include "kestrel/api/desktop_api/secret_mask.h"

#include "kestrel/util/text.h"

namespace kestrel {

std::string mask_secret(std::string_view key) {
  if (key.empty()) return "";
  const std::string stars = "********";
  const size_t n = code_point_count(key);
  if (n < 16) return stars;
  // Byte offset of the code point at `index`.
  auto offset_of = [&](size_t index) {
    size_t pos = 0;
    for (size_t i = 0; i < index; ++i) next_code_point(key, pos);
    return pos;
  };
  std::string head = n >= 24 ? std::string(key.substr(0, offset_of(4))) : "";
  return head + stars + std::string(key.substr(offset_of(n - 4)));
}

}  // namespace kestrel
