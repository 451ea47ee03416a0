/*
 * Imitates a model endpoint for local development. answer_model_request checks a Bearer key and
 * parses the JSON body, and read_request walks its input into a Request that collects user texts,
 * code point counts and the pixel size of each PNG screenshot. answer_text builds a fixed reply
 * from those figures, which is wrapped in a response with reasoning and message items and token
 * usage. Refusals come back as ModelReply values with status 401 or 400 and an error object.
 */
#include "devcloud/model_stub.h"

#include <algorithm>

#include "devcloud/seed.h"
#include "kestrel/util/text.h"

namespace devcloud {

namespace {

// The longest prompt beginning quoted in the answer, in code points; longer prompts are cut and
// get an ellipsis.
constexpr size_t kPromptHeadCodePoints = 40;
// Rough figures so that token statistics have something plausible to add up.
constexpr long long kTokensPerImage = 800;

ModelReply error_reply(int status, const char* code, const char* type, const std::string& text) {
  return {status, Json{{"error", Json{{"code", code}, {"message", text}, {"type", type}}}}};
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // Accepts both the standard and the URL-safe alphabets, so '-' and '_' decode like '+' and '/'.
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Decodes only as many bytes as needed; stops at the first character outside the
// alphabet.
std::string base64_prefix(std::string_view text, size_t max_bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) break;
    // Each character adds six bits; whenever eight or more are pending, the top eight leave as one
    // byte, so four characters give three bytes. Padding '=' lies outside the alphabet and ends
    // decoding.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
      if (out.size() >= max_bytes) break;
    }
  }
  return out;
}

// One line of the prompt's beginning, white space runs folded to one blank.
std::string prompt_head(std::string_view prompt) {
  std::string folded;
  bool space = false;
  size_t pos = 0;
  while (pos < prompt.size()) {
    size_t start = pos;
    char32_t cp = kestrel::next_code_point(prompt, pos);
    if (kestrel::is_unicode_space(cp)) {
      // A pending blank is recorded only after some text, so leading white space is dropped, and
      // trailing white space is never added because no character follows it.
      space = !folded.empty();
      continue;
    }
    if (space) folded += ' ';
    space = false;
    folded.append(prompt.substr(start, pos - start));
  }
  // Counted and cut in code points rather than bytes: a head of 50 code points becomes its first
  // 40 plus an ellipsis.
  if (kestrel::code_point_count(folded) <= kPromptHeadCodePoints) return folded;
  return kestrel::cut_code_points(folded, kPromptHeadCodePoints) + "…";
}

// Figures gathered from one request. user_texts holds the non-system texts in order,
// text_code_points counts all texts including system ones, and image_sizes holds "WxH" or a
// non-PNG marker for each image.
struct Request {
  std::string model;
  std::vector<std::string> user_texts;
  size_t system_code_points = 0;
  size_t text_code_points = 0;
  std::vector<std::string> image_sizes;
};

// Reads the request; an empty text means it was understood, else why not.
std::string read_request(const Json& body, Request& req) {
  if (!body.is_object()) return "请求体必须是 JSON 对象";
  auto model = body.find("model");
  if (model == body.end() || !model->is_string() || model->get<std::string>().empty()) {
    return "缺少 model";
  }
  req.model = model->get<std::string>();
  auto input = body.find("input");
  if (input == body.end()) return "缺少 input";
  if (input->is_string()) {
    req.user_texts.push_back(input->get<std::string>());
    req.text_code_points = kestrel::code_point_count(req.user_texts.back());
    return {};
  }
  if (!input->is_array() || input->empty()) return "input 应为非空列表";
  for (const auto& message : *input) {
    if (!message.is_object()) return "input 的每一项应为对象";
    std::string role = message.value("role", std::string("user"));
    auto content = message.find("content");
    if (content == message.end()) return "消息缺少 content";
    std::vector<const Json*> parts;
    Json text_part;
    // String content is wrapped as one input_text part so both shapes share the loop below;
    // text_part must outlive that loop because parts points at it.
    if (content->is_string()) {
      text_part = Json{{"type", "input_text"}, {"text", *content}};
      parts.push_back(&text_part);
    } else if (content->is_array()) {
      for (const auto& part : *content) parts.push_back(&part);
    } else {
      return "content 应为文本或列表";
    }
    for (const Json* part : parts) {
      if (!part->is_object()) return "content 的每一项应为对象";
      std::string type = part->value("type", std::string());
      if (type == "input_text") {
        auto text = part->find("text");
        if (text == part->end() || !text->is_string()) return "input_text 缺少 text";
        size_t n = kestrel::code_point_count(text->get_ref<const std::string&>());
        req.text_code_points += n;
        if (role == "system") {
          req.system_code_points += n;
        } else {
          req.user_texts.push_back(text->get<std::string>());
        }
      } else if (type == "input_image") {
        auto url = part->find("image_url");
        std::string_view text;
        // image_url may be the URL string itself, or an object whose url field holds it.
        if (url != part->end() && url->is_string()) {
          text = url->get_ref<const std::string&>();
        } else if (url != part->end() && url->is_object() && url->contains("url") &&
                   (*url)["url"].is_string()) {
          text = (*url)["url"].get_ref<const std::string&>();
        } else {
          return "input_image 缺少 image_url";
        }
        // An image that is not a base64 PNG data URL is still counted, with a marker in place of a
        // size.
        auto size = png_data_url_size(text);
        req.image_sizes.push_back(size ? std::to_string(size->first) + "x" +
                                             std::to_string(size->second)
                                       : std::string("非 PNG"));
      } else {
        return "不支持的内容类型: " + type;
      }
    }
  }
  return {};
}

std::string answer_text(const Request& req) {
  // Only the first user text is quoted; with no user text the head is empty.
  std::string prompt = req.user_texts.empty() ? std::string() : req.user_texts.front();
  std::string text = "[devcloud 模型桩] ";
  if (!req.image_sizes.empty()) {
    text += "收到 " + std::to_string(req.image_sizes.size()) + " 张截图 (";
    for (size_t i = 0; i < req.image_sizes.size(); ++i) {
      if (i) text += ", ";
      text += req.image_sizes[i];
    }
    text += ")";
  } else {
    text += "收到文本请求 (" + std::to_string(req.text_code_points) + " 字";
    if (req.system_code_points)
      text += "，含系统提示词 " + std::to_string(req.system_code_points) + " 字";
    text += ")";
  }
  text += "，提示词开头: " + prompt_head(prompt);
  text += "\n这是本地开发服务的固定回答，并非真实模型对屏幕内容的分析。";
  return text;
}

}  // namespace

// Decodes only the first 24 bytes after ";base64,": the 8-byte PNG signature, the first chunk's
// length and type at 8..15, then width at 16..19 and height at 20..23, both big-endian.
std::optional<std::pair<unsigned, unsigned>> png_data_url_size(std::string_view url) {
  constexpr std::string_view kMarker = ";base64,";
  if (!kestrel::starts_with(url, "data:")) return std::nullopt;
  size_t at = url.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string head = base64_prefix(url.substr(at + kMarker.size()), 24);
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Fewer than 24 bytes, or a different signature, means the data is not a PNG.
  if (head.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature),
                                      reinterpret_cast<const unsigned char*>(head.data()))) {
    return std::nullopt;
  }
  // Joins four bytes big-endian, so bytes 00 00 02 80 give 640.
  auto be32 = [&](size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(head[k])); };
    return (b(i) << 24) | (b(i + 1) << 16) | (b(i + 2) << 8) | b(i + 3);
  };
  if (head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  return std::make_pair(be32(16), be32(20));
}

ModelReply answer_model_request(std::string_view authorization, std::string_view body,
                                const std::vector<std::string>& accepted_keys,
                                long long created_at) {
  std::string key;
  // The scheme is matched case-insensitively and needs at least one character after "Bearer ";
  // white space around the key is stripped.
  if (authorization.size() > 7 &&
      kestrel::to_lower_ascii(authorization.substr(0, 7)) == "bearer ") {
    key = kestrel::py_strip(authorization.substr(7));
  }
  if (key.empty()) {
    return error_reply(401, "AuthenticationError", "Unauthorized",
                       "[devcloud 模型桩] 缺少 Authorization: Bearer <API Key> 请求头");
  }
  // An empty accepted_keys list lets any non-empty key through.
  if (!accepted_keys.empty() &&
      std::find(accepted_keys.begin(), accepted_keys.end(), key) == accepted_keys.end()) {
    return error_reply(401, "AuthenticationError", "Unauthorized",
                       "[devcloud 模型桩] API Key 无效：请使用种子文件中配置的 ark_api_key");
  }
  auto parsed = kestrel::parse_json(body);
  Request req;
  std::string problem = parsed ? read_request(*parsed, req) : "请求体不是有效的 JSON";
  if (!problem.empty()) {
    return error_reply(400, "InvalidParameter", "BadRequest", "[devcloud 模型桩] " + problem);
  }
  std::string text = answer_text(req);
  // The id comes from the body's hash, so the same body always gets the same id.
  std::string id = sha256_hex(body).substr(0, 24);
  // About two code points per token, rounded up, plus a fixed 800 per image: 101 code points and
  // one image give 51 + 800 = 851.
  long long input_tokens = static_cast<long long>((req.text_code_points + 1) / 2) +
                           kTokensPerImage * static_cast<long long>(req.image_sizes.size());
  long long output_tokens = static_cast<long long>(kestrel::code_point_count(text));
  Json reply = Json::object();
  reply["id"] = "resp_devcloud_" + id;
  reply["object"] = "response";
  reply["created_at"] = created_at;
  reply["model"] = req.model;
  reply["status"] = "completed";
  reply["output"] = Json::array(
      {Json{{"id", "rs_devcloud_" + id},
            {"type", "reasoning"},
            {"summary", Json::array({Json{{"type", "summary_text"},
                                          {"text", "[devcloud 模型桩] 没有真实的推理过程。"}}})},
            {"status", "completed"}},
       Json{{"id", "msg_devcloud_" + id},
            {"type", "message"},
            {"role", "assistant"},
            {"status", "completed"},
            {"content",
             Json::array({Json{
                 {"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}})}}});
  reply["usage"] = Json{{"input_tokens", input_tokens},
                        {"output_tokens", output_tokens},
                        {"total_tokens", input_tokens + output_tokens}};
  return {200, std::move(reply)};
}

}  // namespace devcloud
