// Any JSON document compacts without a crash into a value of the same shape whose
// strings are bounded.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrel/models/logs/json_view.h"
#include "kestrel/util/text.h"

namespace {

void check(const kestrel::Json& in, const kestrel::Json& out) {
  if (in.type() != out.type()) std::abort();
  if (in.is_object()) {
    if (in.size() != out.size()) std::abort();
    auto a = in.begin();
    auto b = out.begin();
    for (; a != in.end(); ++a, ++b) {
      if (a.key() != b.key()) std::abort();
      check(a.value(), b.value());
    }
  } else if (in.is_array()) {
    if (in.size() != out.size()) std::abort();
    for (size_t i = 0; i < in.size(); ++i) check(in[i], out[i]);
  } else if (in.is_string()) {
    const auto& s = out.get_ref<const std::string&>();
    // 2048 characters plus a short note at most (an image URL keeps its head).
    if (kestrel::code_point_count(s) > kestrel::RAW_JSON_VIEW_MAX_STRING + 200 &&
        s.find(";base64,<已折叠 ") == std::string::npos) {
      std::abort();
    }
  } else if (in != out) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = kestrel::parse_json(text);
  if (!value) return 0;
  const kestrel::Json out = kestrel::compact_json_for_view(*value);
  check(*value, out);
  kestrel::dump_pretty(out);
  return 0;
}
