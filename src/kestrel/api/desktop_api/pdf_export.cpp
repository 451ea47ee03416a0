#include "kestrel/api/desktop_api/pdf_export.h"

#include <array>

namespace kestrel {

namespace {

constexpr unsigned char kSkip = 0xff;

std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> table{};
  table.fill(kSkip);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

}  // namespace

std::string decode_base64_lenient(std::string_view text) {
  static const std::array<unsigned char, 256> table = make_table();
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int quad_pos = 0;
  int pads = 0;
  unsigned char left = 0;
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) throw Base64Error("只能包含 ASCII 字符");
    if (byte == '=') {
      // Padding counts only after two or three data characters of a group; once the
      // group is complete nothing after it is read.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    unsigned char value = table[byte];
    if (value == kSkip) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = value;
        quad_pos = 1;
        break;
      case 1:
        out.push_back(static_cast<char>((left << 2) | (value >> 4)));
        left = value & 0x0f;
        quad_pos = 2;
        break;
      case 2:
        out.push_back(static_cast<char>((left << 4) | (value >> 2)));
        left = value & 0x03;
        quad_pos = 3;
        break;
      default:
        out.push_back(static_cast<char>((left << 6) | value));
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos == 1) throw Base64Error("Base64 数据字符数不能比 4 的倍数多 1");
  if (quad_pos != 0) throw Base64Error("Base64 填充不正确");
  return out;
}

std::string_view strip_data_url_prefix(std::string_view text) {
  size_t comma = text.find(',');
  return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

void ChosenSavePaths::remember(const std::string& path) {
  std::lock_guard lock(mu_);
  paths_.insert(path);
}

bool ChosenSavePaths::contains(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) > 0;
}

}  // namespace kestrel
