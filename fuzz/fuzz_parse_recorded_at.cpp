// Any text parses or is refused without a crash; an accepted value parses the same
// way again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrel/models/logs/recorded_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = kestrel::parse_recorded_at_text(text);
  auto second = kestrel::parse_recorded_at_text(text);
  if (first != second) std::abort();
  return 0;
}
