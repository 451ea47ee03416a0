// The model stub at /api/v3/responses, over real HTTP.
#include <gtest/gtest.h>

#include "devcloud_fixture.h"

namespace devcloud::test {
namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(n >> k) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The start of a PNG file (signature and header chunk) is all the stub reads.
std::string png_data_url(unsigned width, unsigned height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (unsigned v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
  }
  bytes += std::string("\x08\x06\0\0\0", 5);
  return "data:image/png;base64," + base64(bytes);
}

Json screenshot_request(const std::vector<std::string>& images, const std::string& prompt) {
  Json content = Json::array({{{"type", "input_text"}, {"text", prompt}}});
  for (size_t i = 0; i < images.size(); ++i) {
    content.push_back({{"type", "input_text"}, {"text", "显示器 " + std::to_string(i + 1)}});
    content.push_back({{"type", "input_image"}, {"image_url", images[i]}});
  }
  return {{"model", "doubao-seed-2-0-mini-260215"},
          {"thinking", {{"type", "disabled"}}},
          {"input", Json::array({{{"role", "user"}, {"content", content}}})}};
}

class ModelStubTest : public DevcloudTest {
 protected:
  Reply call(const Json& body,
             const std::string& authorization = std::string("Bearer ") + kModelKey) {
    kestrel::HttpRequest req;
    req.method = "POST";
    req.url = server_->model_endpoint();
    req.headers = {{"Content-Type", "application/json"}};
    if (!authorization.empty()) req.headers.push_back({"Authorization", authorization});
    req.body = body.is_string() ? body.get<std::string>() : kestrel::dump_compact(body);
    auto res = http_->send(req);
    Reply reply{res.status, Json(), res.error};
    if (auto parsed = kestrel::parse_json(res.body)) reply.body = *parsed;
    return reply;
  }

  static std::string answer_of(const Json& response) {
    for (const auto& item : response["output"]) {
      if (item["type"] == "message") return item["content"][0]["text"];
    }
    return {};
  }
};

TEST_F(ModelStubTest, DescribesTheScreenshotsItReceivedInTheServicesReplyShape) {
  start();
  Json request = screenshot_request(
      {png_data_url(1920, 1080), png_data_url(2560, 1440), "data:image/jpeg;base64,/9j/4AAQ"},
      "请用中文描述\n\n  "
      "用户正在做什么，越详细越好，包括软件、文件、网页和操作步骤以及更多更多的内容");
  Reply r = call(request);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const Json& out = r.body["output"];
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["type"], "reasoning");
  EXPECT_TRUE(has_members(out[1], {{"type", "message"}, {"role", "assistant"}}));
  EXPECT_EQ(out[1]["content"][0]["type"], "output_text");
  std::string text = answer_of(r.body);
  EXPECT_TRUE(text.starts_with("[devcloud 模型桩] 收到 3 张截图 (1920x1080, 2560x1440, 非 PNG)"))
      << text;
  // The prompt's beginning, blanks folded, cut at 40 characters.
  EXPECT_NE(text.find("提示词开头: 请用中文描述 "
                      "用户正在做什么，越详细越好，包括软件、文件、网页和操作步骤以及更多…"),
            std::string::npos)
      << text;
  EXPECT_EQ(r.body["model"], "doubao-seed-2-0-mini-260215");
  const Json& usage = r.body["usage"];
  EXPECT_EQ(usage["total_tokens"],
            usage["input_tokens"].get<long long>() + usage["output_tokens"].get<long long>());
  EXPECT_GE(usage["input_tokens"], 3 * 800);

  // Deterministic: the same request gets the same answer and id.
  Reply again = call(request);
  EXPECT_EQ(answer_of(again.body), text);
  EXPECT_EQ(again.body["id"], r.body["id"]);
  EXPECT_EQ(again.body["usage"], usage);
}

TEST_F(ModelStubTest, AnswersTextRequestsWithAndWithoutASystemPrompt) {
  start();
  Json summary = {
      {"model", "doubao-seed-2-0-mini-260215"},
      {"thinking", {{"type", "disabled"}}},
      {"input", Json::array({{{"role", "user"},
                              {"content", Json::array({{{"type", "input_text"},
                                                        {"text", "今天我都干了些啥呀？"}}})}}})}};
  std::string text = answer_of(call(summary).body);
  EXPECT_TRUE(
      text.starts_with("[devcloud 模型桩] 收到文本请求 (10 字)，提示词开头: 今天我都干了些啥呀？"))
      << text;

  Json report = summary;
  report["input"].insert(
      report["input"].begin(),
      Json{{"role", "system"},
           {"content", Json::array({{{"type", "input_text"}, {"text", "你是报告助手"}}})}});
  text = answer_of(call(report).body);
  EXPECT_NE(text.find("含系统提示词 6 字"), std::string::npos) << text;
  EXPECT_NE(text.find("提示词开头: 今天我都干了些啥呀？"), std::string::npos) << text;
}

TEST_F(ModelStubTest, RefusesMissingOrUnknownKeysAndMalformedRequests) {
  start();
  Json good = screenshot_request({png_data_url(8, 8)}, "x");
  struct Case {
    Json body;
    std::string authorization;
    long status;
  } cases[] = {
      {good, "", 401},
      {good, "Bearer ", 401},
      {good, "Basic abc", 401},
      {good, "Bearer wrong-key", 401},
      {good, std::string("bearer ") + kModelKey, 200},
      {Json("{not json"), std::string("Bearer ") + kModelKey, 400},
      {Json::array(), std::string("Bearer ") + kModelKey, 400},
      {{{"model", "m"}}, std::string("Bearer ") + kModelKey, 400},
      {{{"input", "hi"}}, std::string("Bearer ") + kModelKey, 400},
      {{{"model", "m"}, {"input", Json::array({{{"role", "user"}, {"content", 5}}})}},
       std::string("Bearer ") + kModelKey,
       400},
      {{{"model", "m"},
        {"input",
         Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "input_video"}}})}}})}},
       std::string("Bearer ") + kModelKey,
       400},
  };
  for (const auto& c : cases) {
    Reply r = call(c.body, c.authorization);
    EXPECT_EQ(r.status, c.status) << c.authorization << " " << c.body.dump();
    if (c.status != 200) {
      ASSERT_TRUE(r.body["error"]["message"].is_string()) << r.body.dump();
      EXPECT_TRUE(r.body["error"]["message"].get<std::string>().starts_with("[devcloud 模型桩]"));
    }
  }
}

TEST_F(ModelStubTest, AcceptsAnyKeyWhenNoneIsConfigured) {
  ServerOptions options;
  options.seed = Seed{};
  start(std::move(options));
  EXPECT_EQ(call(screenshot_request({png_data_url(1, 1)}, "x"), "Bearer anything").status, 200);
  EXPECT_EQ(call(screenshot_request({png_data_url(1, 1)}, "x"), "").status, 401);
}

}  // namespace
}  // namespace devcloud::test
