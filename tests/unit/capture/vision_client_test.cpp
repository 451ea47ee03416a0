/*
 * Tests how vision-model requests are built, how answer text is pulled from responses, and how
 * ArkClient joins the two over HTTP. build_request_body puts the prompt with a multi-monitor note
 * first, then a label and an image for each screenshot. extract_analysis_text reads a response
 * through a fixed order of fallbacks. ArkClient picks the API key and sends through an HttpClient,
 * which RecordingHttp replaces so each test can inspect the exact request.
 */
#include <gtest/gtest.h>

#include "kestrel/backend/capture/vision_client.h"

namespace kestrel {
namespace {

// Expected note for two images; the count inside it follows the number of images, as the
// three-image case checks.
const std::string kNote =
    "\n\n下面按显示器拆分提供了 2 张截图。请把这些截图视为同一时刻的多显示器桌面，综合判断用户当前"
    "正在做什么，不要把不同显示器误认为不同时间。";

TEST(RequestBody, LabelledImagesInOrder) {
  Json body = build_request_body(
      {"data:image/png;base64,AAA", "data:image/png;base64,BBB"}, "描述屏幕",
      "doubao-seed-2-0-mini-260215",
      {"第 1/2 张截图：显示器 1，主显示器，尺寸 8x8", "第 2/2 张截图：显示器 2，尺寸 4x4"});
  // Thinking is disabled, and content is the prompt text followed by one label and image pair per
  // screenshot, in the given order.
  Json expected = Json::parse(R"({
    "model": "doubao-seed-2-0-mini-260215",
    "thinking": {"type": "disabled"},
    "input": [{"role": "user", "content": [
      {"type": "input_text", "text": ""},
      {"type": "input_text", "text": "第 1/2 张截图：显示器 1，主显示器，尺寸 8x8"},
      {"type": "input_image", "image_url": "data:image/png;base64,AAA"},
      {"type": "input_text", "text": "第 2/2 张截图：显示器 2，尺寸 4x4"},
      {"type": "input_image", "image_url": "data:image/png;base64,BBB"}
    ]}]
  })");
  // The first text is the prompt with the note appended.
  expected["input"][0]["content"][0]["text"] = "描述屏幕" + kNote;
  // Member order is part of the request: compare the serialised text.
  EXPECT_EQ(dump_compact(body), dump_compact(expected));
}

TEST(RequestBody, MissingLabelsAreNumbered) {
  // One label for three images: the given label is used for the first, and the rest are generated
  // as "i/n", giving 1 + 2 × 3 = 7 parts.
  Json body = build_request_body({"u1", "u2", "u3"}, "p", "m", {"只有一个"});
  const Json& content = body["input"][0]["content"];
  ASSERT_EQ(content.size(), 7u);
  EXPECT_EQ(content[1]["text"], "只有一个");
  EXPECT_EQ(content[3]["text"], "第 2/3 张截图");
  EXPECT_EQ(content[5]["text"], "第 3/3 张截图");
  EXPECT_NE(content[0]["text"].get<std::string>().find("提供了 3 张截图"), std::string::npos);
  EXPECT_EQ(build_request_body({"u"}, "p", "m")["input"][0]["content"][1]["text"], "第 1/1 张截图");

  // No images throws RequestBuildError; the text-only body carries the prompt alone, with no note.
  try {
    build_request_body({}, "p", "m");
    ADD_FAILURE();
  } catch (const RequestBuildError& e) {
    EXPECT_STREQ(e.what(), "至少需要传入一张截图");
  }
  EXPECT_EQ(dump_compact(build_text_request_body("总结", "m")),
            R"({"model":"m","thinking":{"type":"disabled"},"input":[{"role":"user","content":)"
            R"([{"type":"input_text","text":"总结"}]}]})");
}

// A non-object gives "". A trimmed top-level output_text wins, and blank or non-string shortcuts
// are skipped for the next one. In "output", reasoning and refusals are ignored, and trimmed
// message parts are joined by newlines with blanks dropped. A non-list output is walked, keeping
// the last three texts without input_text or reasoning; failing that, the whole response is walked
// and the last five texts are kept.
TEST(ExtractAnalysisText, FollowsTheSteps) {
  struct Case {
    const char* name;
    const char* response;
    std::string answer;
  } cases[] = {
      {"not an object", R"(["x"])", ""},
      {"top-level output_text wins", R"({"output_text":"  答案 ","output":[{"type":"message",
        "role":"assistant","content":[{"type":"output_text","text":"other"}]}]})",
       "答案"},
      {"blank and non-text shortcuts are passed over",
       R"({"output_text":" ","text":5,"content":"C"})", "C"},
      {"reasoning ignored, message parts joined",
       R"({"output":[{"type":"reasoning","summary":[{"type":"summary_text","text":"思考"}],
        "content":[{"type":"output_text","text":"R"}]},
        {"type":"message","role":"assistant","content":[{"type":"output_text","text":" A "},
        {"type":"refusal","text":"no"},{"type":"output_text","text":" "},{"type":"output_text","text":"B"}]}]})",
       "A\nB"},
      {"other items with a content list", R"({"output":[7,{"type":"custom","content":[
        {"type":"output_text","text":"X"}]}]})",
       "X"},
      {"only reasoning", R"({"id":"r1","output":[{"type":"reasoning","text":"想",
        "content":[{"type":"output_text","text":"R"}]}]})",
       ""},
      {"walk of output: last three, no input_text",
       R"({"output":{"a":{"text":"1"},"b":[{"text":"2"},{"type":"text","text":"3"},
        {"type":"input_text","text":"no"},{"type":"output_text","text":"4"},{"type":"reasoning","text":"r"}]}})",
       "2\n3\n4"},
      {"message whose content is not a list is found by the walk",
       R"({"output":[{"type":"message","role":"assistant","content":"x","text":"M"}]})", "M"},
      {"walk of the whole response: last five",
       R"({"data":[{"text":"1"},{"text":"2"},{"type":null,"text":"3"},{"text":"4"},
        {"type":"message","text":"5"},{"nested":{"text":"6"}}],"usage":{"input_tokens":3}})",
       "2\n3\n4\n5\n6"},
      {"nothing anywhere", R"({"output":[],"error":null})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_analysis_text(Json::parse(c.response)), c.answer) << c.name;
  }
  // A bare string is not an object, so nothing is extracted.
  EXPECT_EQ(extract_analysis_text(Json("text")), "");
}

TEST(ExtractAnalysisText, DeepNestingDoesNotExhaustTheStack) {
  Json deep = Json::object();
  deep["text"] = "底";
  // Moving the inner value into each wrapper builds 20000 levels without copying the growing tree.
  for (int i = 0; i < 20000; ++i) deep = Json{{"inner", std::move(deep)}};
  Json response = Json::object();
  response["output"] = std::move(deep);
  EXPECT_EQ(extract_analysis_text(response), "底");
}

// Notes the requests; answers with a fixed reply.
class RecordingHttp : public HttpClient {
 public:
  std::vector<HttpRequest> requests;
  // Every request gets the same 200 reply whose output_text is "ok".
  HttpResponse reply{true, 200, R"({"output_text":"ok"})", "", {}};
  HttpResponse send(const HttpRequest& r) override {
    requests.push_back(r);
    return reply;
  }
  // Downloads go through send so they are recorded too.
  HttpResponse download(const HttpRequest& r, const DownloadHandlers&, size_t) override {
    return send(r);
  }
  // Returns the first header whose name matches exactly, or "" when none does.
  std::string header(size_t i, const std::string& name) const {
    for (const auto& [k, v] : requests.at(i).headers) {
      if (k == name) return v;
    }
    return "";
  }
};

// The argument key is trimmed and used first; a blank argument falls back to the local source,
// also trimmed. With both empty nothing is sent, the status is 0 and kMissingApiKeyText is
// returned, yet the built body is still reported.
TEST(ArkClient, KeyComesFromArgumentThenLocalSource) {
  RecordingHttp http;
  std::string local = "";
  ArkClient client(http, "http://127.0.0.1:1/api/v3/responses", [&] { return local; });

  ModelCallResult r = client.call_ark_analyze("data:image/png;base64,QQ==", "p", "m", {}, " k1 ");
  EXPECT_EQ(r.error, std::nullopt);
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.header(0, "Authorization"), "Bearer k1");
  EXPECT_EQ(http.header(0, "Content-Type"), "application/json");
  EXPECT_EQ(http.requests[0].method, "POST");
  // Requests are POSTs with a JSON body and a 120-second timeout.
  EXPECT_EQ(http.requests[0].timeout, std::chrono::seconds(120));
  // One data URL given alone is a list of one.
  EXPECT_EQ(Json::parse(http.requests[0].body), *r.request_body);
  // A single data URL gives prompt, label and image: three parts.
  EXPECT_EQ((*r.request_body)["input"][0]["content"].size(), 3u);

  local = "  env-key ";
  client.call_ark_analyze_text("总结", "m", "   ");
  EXPECT_EQ(http.header(1, "Authorization"), "Bearer env-key");

  local = "";
  r = client.call_ark_analyze_text("总结", "m");
  EXPECT_EQ(http.requests.size(), 2u);  // nothing sent
  EXPECT_EQ(r.http_status, 0);
  EXPECT_EQ(r.error, kMissingApiKeyText);
  EXPECT_EQ(r.response, std::nullopt);
  ASSERT_TRUE(r.request_body);
  EXPECT_EQ((*r.request_body)["input"][0]["content"][0]["text"], "总结");
}

// An empty image list ends in a build error prefixed "ValueError:", with no request body and no
// request sent.
TEST(ArkClient, NoImageIsABuildFailure) {
  RecordingHttp http;
  ArkClient client(http, "http://x/api/v3/responses", [] { return "k"; });
  ModelCallResult r = client.call_ark_analyze(std::vector<std::string>{}, "p", "m");
  EXPECT_EQ(r.http_status, 0);
  EXPECT_EQ(r.error, "构造请求体失败: ValueError: 至少需要传入一张截图");
  EXPECT_EQ(r.request_body, std::nullopt);
  EXPECT_TRUE(http.requests.empty());
}

}  // namespace
}  // namespace kestrel
