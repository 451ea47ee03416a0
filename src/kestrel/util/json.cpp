/*
 * Wraps nlohmann ordered_json for writing text, for parsing under a nesting cap and for reading
 * and writing whole files. parse_json runs a cheap bracket scan before the parser, and
 * read_json_object_file turns every failure into an empty object.
 */
#include "kestrel/util/json.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kestrel/native/files.h"

namespace kestrel {
namespace fs = std::filesystem;

std::string dump_pretty(const Json& value) {
  // error_handler_t::replace swaps invalid UTF-8 for U+FFFD instead of throwing, and false keeps
  // non-ASCII characters unescaped.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
void dump_spaced_into(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key in a Json value gives it the same quoting and escaping as a string value.
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      dump_spaced_into(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      dump_spaced_into(e, out);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}
}  // namespace

std::string dump_spaced(const Json& value) {
  std::string out;
  dump_spaced_into(value, out);
  return out;
}

namespace {

// Far deeper than any document this program reads. Parsing and destruction are
// iterative, but writing, copying and every walk over a value recurse, so a reply or
// file nested a hundred thousand levels deep would exhaust the stack later on.
constexpr size_t kMaxJsonDepth = 1000;

}  // namespace

// Counts brackets only outside strings. A backslash skips the next character, so an escaped quote
// does not end the string. For [[1],{"a":"["}] the depth peaks at 2. A stray closer at depth 0 is
// ignored here and left for the parser to reject.
bool json_nesting_within_limit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> parse_json(std::string_view text) {
  if (!json_nesting_within_limit(text)) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value instead of a parse_error.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  // Binary mode returns the bytes unchanged, with no line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

Json read_json_object_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload keeps an inaccessible path from throwing, and a folder also reads as
  // an empty object.
  if (!fs::is_regular_file(path, ec)) return Json::object();
  auto text = read_text_file(path);
  if (!text) return Json::object();
  // A UTF-8 byte-order mark makes the file unreadable, as for a strict UTF-8 reader.
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

void write_text_file(const fs::path& path, std::string_view text, bool owner_only) {
  // create_directories throws filesystem_error before any file is touched.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  replace_file_contents(path, text, owner_only);
}

void write_json_file(const fs::path& path, const Json& value, bool owner_only) {
  write_text_file(path, dump_pretty(value), owner_only);
}

}  // namespace kestrel
