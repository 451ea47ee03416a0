/*
 * Makes a copy of a JSON value with the same shape in which every overlong string is shortened for
 * display. compact_json_for_view recurses through objects and arrays and passes each string to
 * compact_string. compact_string either cuts the text at RAW_JSON_VIEW_MAX_STRING code points or,
 * for an image data URL, replaces the Base64 payload with its length and a SHA-256 prefix.
 */
#include "kestrel/models/logs/json_view.h"

#include "kestrel/native/digest.h"
#include "kestrel/util/text.h"

namespace kestrel {

namespace {

std::string sha256_hex(std::string_view data) {
  const Sha256Digest digest = sha256(data);
  const size_t len = digest.size();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // High nibble first, so byte 0xa5 becomes "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

std::string compact_string(const std::string& text) {
  const size_t length = code_point_count(text);
  // Length is measured in code points, not bytes, so multibyte text is not cut early.
  if (length <= RAW_JSON_VIEW_MAX_STRING) return text;
  static constexpr std::string_view kMark = ";base64,";
  const size_t mark = text.find(kMark);
  // Only a data URL that also contains ";base64," is folded this way; the head before the marker
  // is kept as it is.
  if (starts_with(text, "data:image/") && mark != std::string::npos) {
    const std::string_view payload = std::string_view(text).substr(mark + kMark.size());
    // The digest covers the payload's ASCII characters only; anything else in a
    // Base64 payload is noise that the image decoder would skip as well.
    std::string ascii;
    ascii.reserve(payload.size());
    for (char c : payload) {
      if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    }
    return text.substr(0, mark) + ";base64,<已折叠 " + std::to_string(code_point_count(payload)) +
           " 个 base64 字符，sha256前16位=" + sha256_hex(ascii).substr(0, 16) +
           "；完整内容见本地日志 JSON 文件>";
  }
  // Example: a text RAW_JSON_VIEW_MAX_STRING + 5 code points long keeps its first
  // RAW_JSON_VIEW_MAX_STRING code points plus a note counting 5.
  return cut_code_points(text, RAW_JSON_VIEW_MAX_STRING) + "<已折叠 " +
         std::to_string(length - RAW_JSON_VIEW_MAX_STRING) + " 个字符>";
}

}  // namespace

Json compact_json_for_view(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = compact_json_for_view(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(compact_json_for_view(element));
    return out;
  }
  if (value.is_string()) return compact_string(value.get_ref<const std::string&>());
  return value;
}

}  // namespace kestrel
