/*
 * Maps a request path onto a file inside a web root and picks its content type.
 * resolve_app_resource percent-decodes first, so encoded dots and slashes are checked like literal
 * ones. It then rejects ".." segments, canonicalizes root and target to resolve symbolic links,
 * and confirms by whole path components that the result lies under the root. mime_type_for is a
 * separate lookup by lowercased extension.
 */
#include "kestrel/native/app_resources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace kestrel {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two characters after it: a trailing "%" or "%4" fails the whole path rather than
    // passing through.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2*16+15 = 47, a '/', which becomes a separator when the text is later split into
    // components.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_within(const std::filesystem::path& base, const std::filesystem::path& candidate) {
  auto b = base.begin();
  auto c = candidate.begin();
  // Compares whole components, so base /srv/web does not contain /srv/webx/a even though it is a
  // text prefix; a candidate equal to the base counts as within.
  for (; b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // trailing separator of the base
    if (c == candidate.end() || *b != *c) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> resolve_app_resource(const std::filesystem::path& root,
                                                          std::string_view request_path) {
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string relative = *decoded;
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  if (relative.empty()) relative = "index.html";
  const std::filesystem::path rel(relative);
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const auto canonical_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical fails for a path that does not exist, so a missing file returns nullopt here.
  const auto file = std::filesystem::canonical(canonical_root / rel, ec);
  if (ec || !is_within(canonical_root, file)) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string mime_type_for(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> table = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  // extension() takes only the last suffix, so "a.PNG" maps via ".png" but "x.tar.gz" looks up
  // ".gz"; a name without a dot finds no entry.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : table) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace kestrel
