#include "kestrel/models/logs/markdown.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/util/text.h"

namespace kestrel {

std::string h(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// After escaping, a line is a sequence of units: plain bytes and whole code spans. A
// code span is one opaque unit that counts as "not an asterisk" for the bold rule.
// Keeping spans as units instead of splicing a placeholder text into the line means
// no input, whatever bytes it holds, can be mistaken for a span.
struct Unit {
  char byte = 0;
  int span = -1;  // index into the span list, or -1 for a plain byte
  bool is_star() const { return span < 0 && byte == '*'; }
};

}  // namespace

std::string render_inline_markdown(std::string_view line) {
  const std::string escaped = h(line);
  std::vector<std::string_view> spans;
  std::vector<Unit> units;
  units.reserve(escaped.size());
  const std::string_view s(escaped);
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '`') {
      size_t close = s.find('`', i + 1);
      if (close == std::string_view::npos) {
        // No closing backquote anywhere: the rest is plain text.
        for (; i < s.size(); ++i) units.push_back({s[i], -1});
        break;
      }
      if (close > i + 1) {
        units.push_back({0, static_cast<int>(spans.size())});
        spans.push_back(s.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      // "``": the first backquote stays literal; the second may open a span.
    }
    units.push_back({s[i], -1});
    ++i;
  }

  std::string out;
  out.reserve(escaped.size() + spans.size() * 13);
  auto emit = [&](const Unit& u) {
    if (u.span < 0) {
      out += u.byte;
    } else {
      out += "<code>";
      out += spans[static_cast<size_t>(u.span)];
      out += "</code>";
    }
  };
  const size_t n = units.size();
  size_t k = 0;
  while (k < n) {
    if (k + 1 < n && units[k].is_star() && units[k + 1].is_star()) {
      // "**", a run of non-asterisks, "**".
      size_t end = k + 2;
      while (end < n && !units[end].is_star()) ++end;
      if (end > k + 2 && end + 1 < n && units[end + 1].is_star()) {
        out += "<strong>";
        for (size_t j = k + 2; j < end; ++j) emit(units[j]);
        out += "</strong>";
        k = end + 2;
        continue;
      }
    }
    emit(units[k]);
    ++k;
  }
  return out;
}

namespace {

// Unicode decimal digits (category Nd): every such block is ten consecutive code
// points starting at one of these.
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066,
    0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0,
    0x11950, 0x11c50, 0x11d50, 0x11da0, 0x11f50, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8,
    0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e4f0, 0x1e950, 0x1fbf0};

bool is_decimal_digit(char32_t cp) {
  auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
  if (it == kDigitZeros.begin()) return false;
  return cp - *(it - 1) < 10;
}

// Skips one or more white-space code points at pos; false when there is none.
bool skip_spaces(std::string_view s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size()) {
    size_t next = pos;
    if (!is_unicode_space(next_code_point(s, next))) break;
    pos = next;
  }
  return pos > start;
}

// "{marker}{white space}{rest}" with a non-empty rest; the rest is returned.
bool after_marker(std::string_view line, size_t marker_end, std::string_view& rest) {
  size_t pos = marker_end;
  if (!skip_spaces(line, pos) || pos >= line.size()) return false;
  rest = line.substr(pos);
  return true;
}

bool heading(std::string_view line, int& level, std::string_view& rest) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 4) return false;
  if (!after_marker(line, hashes, rest)) return false;
  level = static_cast<int>(hashes) + 1;
  return true;
}

bool list_item(std::string_view line, std::string_view& rest) {
  if (line.empty()) return false;
  if (line[0] == '-' || line[0] == '*') return after_marker(line, 1, rest);
  size_t pos = 0;
  size_t digits = 0;
  while (pos < line.size()) {
    size_t next = pos;
    if (!is_decimal_digit(next_code_point(line, next))) break;
    pos = next;
    ++digits;
  }
  if (digits == 0 || pos >= line.size() || (line[pos] != '.' && line[pos] != ')')) return false;
  return after_marker(line, pos + 1, rest);
}

}  // namespace

std::string render_markdown(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized += text[i];
    }
  }

  std::string out;
  bool any = false;
  bool in_list = false;
  auto piece = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    if (any) out += '\n';
    any = true;
    out += a;
    out += b;
    out += c;
  };
  auto close_list = [&] {
    if (in_list) piece("</ul>");
    in_list = false;
  };

  std::string_view all(normalized);
  size_t start = 0;
  while (true) {
    size_t end = all.find('\n', start);
    const std::string stripped = py_strip(
        all.substr(start, end == std::string_view::npos ? all.size() - start : end - start));
    const std::string_view line(stripped);
    int level = 0;
    std::string_view rest;
    if (line.empty()) {
      close_list();
    } else if (heading(line, level, rest)) {
      close_list();
      const char tag = static_cast<char>('0' + level);
      const std::string open = std::string("<h") + tag + ">";
      const std::string close = std::string("</h") + tag + ">";
      piece(open, render_inline_markdown(rest), close);
    } else if (list_item(line, rest)) {
      if (!in_list) piece("<ul>");
      in_list = true;
      piece("<li>", render_inline_markdown(rest), "</li>");
    } else {
      close_list();
      piece("<p>", render_inline_markdown(line), "</p>");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  close_list();
  if (!any) return "<p>（无内容）</p>";
  return out;
}

std::string render_report_markdown(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kSpaces[] = {
      {"&emsp;", "\u2003"}, {"&ensp;", "\u2002"}, {"&nbsp;", "\u00a0"}};
  std::string spaced;
  spaced.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    if (text[pos] == '&') {
      for (const auto& [reference, space] : kSpaces) {
        if (text.substr(pos, reference.size()) == reference) {
          spaced += space;
          pos += reference.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) spaced += text[pos++];
  }
  return render_markdown(spaced);
}

}  // namespace kestrel
