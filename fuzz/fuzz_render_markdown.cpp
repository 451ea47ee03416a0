// Any text, valid UTF-8 or not, renders without a crash, and nothing of the input
// can open an HTML tag of its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrel/models/logs/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string html = kestrel::render_markdown(text);
  if (html.empty()) std::abort();
  // Every '<' of the output belongs to one of the renderer's own tags.
  static constexpr std::string_view kTags[] = {
      "<p>",   "</p>", "<ul>",  "</ul>", "<li>",  "</li>",  "<h2>",    "</h2>",    "<h3>",
      "</h3>", "<h4>", "</h4>", "<h5>",  "</h5>", "<code>", "</code>", "<strong>", "</strong>"};
  for (size_t pos = html.find('<'); pos != std::string::npos; pos = html.find('<', pos + 1)) {
    bool known = false;
    for (auto tag : kTags) {
      if (html.compare(pos, tag.size(), tag) == 0) known = true;
    }
    if (!known) std::abort();
  }
  kestrel::render_inline_markdown(text);
  return 0;
}
