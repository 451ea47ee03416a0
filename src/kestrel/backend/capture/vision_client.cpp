#include "kestrel/backend/capture/vision_client.h"

#include <array>

#include "integrations_config.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace {

Json text_part(const std::string& text) {
  Json part = Json::object();
  part["type"] = "input_text";
  part["text"] = text;
  return part;
}

Json request_with_content(const std::string& model, Json content) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json request = Json::object();
  request["model"] = model;
  request["thinking"] = Json{{"type", "disabled"}};
  request["input"] = Json::array({std::move(message)});
  return request;
}

bool has_type(const Json& obj, std::string_view type) {
  auto it = obj.find("type");
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// The trimmed text when `value` is a string that is not blank.
std::optional<std::string> non_blank(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string t = py_strip(value.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> member_text(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? std::nullopt : non_blank(*it);
}

// Every non-blank output_text part of a content list.
void collect_output_texts(const Json& item, std::vector<std::string>& out) {
  auto it = item.find("content");
  if (it == item.end() || !it->is_array()) return;
  for (const Json& part : *it) {
    if (!part.is_object() || !has_type(part, "output_text")) continue;
    if (auto t = member_text(part, "text")) out.push_back(std::move(*t));
  }
}

// Depth first, members in order: the `text` of every object that looks like output,
// never inside reasoning. Iterative, so a deeply nested reply cannot exhaust the stack.
std::vector<std::string> walk_texts(const Json& root) {
  std::vector<std::string> out;
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    if (node->is_array()) {
      for (auto it = node->rbegin(); it != node->rend(); ++it) stack.push_back(&*it);
      continue;
    }
    if (!node->is_object() || has_type(*node, "reasoning")) continue;
    auto type = node->find("type");
    bool output_like = type == node->end() || type->is_null() || has_type(*node, "output_text") ||
                       has_type(*node, "text") || has_type(*node, "message");
    if (output_like) {
      if (auto t = member_text(*node, "text")) out.push_back(std::move(*t));
    }
    std::vector<const Json*> children;
    for (const auto& [key, value] : node->items()) children.push_back(&value);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::string join_last(const std::vector<std::string>& texts, size_t count) {
  size_t from = texts.size() > count ? texts.size() - count : 0;
  std::string out;
  for (size_t i = from; i < texts.size(); ++i) {
    if (i > from) out += '\n';
    out += texts[i];
  }
  return out;
}

// The error text of a reply with a status other than 200.
std::string status_error_text(const std::optional<Json>& body, const std::string& raw) {
  if (!body || !body->is_object()) return raw;
  auto err = body->find("error");
  if (err == body->end() || !err->is_object()) return raw;
  auto msg = err->find("message");
  if (msg == err->end() || msg->is_null()) return raw;
  if (msg->is_string()) {
    const auto& s = msg->get_ref<const std::string&>();
    return s.empty() ? raw : s;
  }
  return dump_compact(*msg);
}

}  // namespace

Json build_request_body(const std::vector<std::string>& image_data_urls, const std::string& prompt,
                        const std::string& model, const std::vector<std::string>& labels) {
  if (image_data_urls.empty()) throw RequestBuildError("至少需要传入一张截图");
  const size_t n = image_data_urls.size();
  const std::string count = std::to_string(n);
  Json content = Json::array();
  content.push_back(text_part(prompt + "\n\n下面按显示器拆分提供了 " + count +
                              " 张截图。请把这些截图视为同一时刻的多显示器桌面，综合判断用户当前"
                              "正在做什么，不要把不同显示器误认为不同时间。"));
  for (size_t i = 0; i < n; ++i) {
    std::string label = i < labels.size() && !labels[i].empty()
                            ? labels[i]
                            : "第 " + std::to_string(i + 1) + "/" + count + " 张截图";
    content.push_back(text_part(label));
    Json image = Json::object();
    image["type"] = "input_image";
    image["image_url"] = image_data_urls[i];
    content.push_back(std::move(image));
  }
  return request_with_content(model, std::move(content));
}

Json build_text_request_body(const std::string& prompt, const std::string& model) {
  return request_with_content(model, Json::array({text_part(prompt)}));
}

std::string extract_analysis_text(const Json& response) {
  if (!response.is_object()) return "";
  for (const char* name : {"output_text", "text", "content"}) {
    if (auto t = member_text(response, name)) return *t;
  }
  auto output = response.find("output");
  if (output != response.end() && output->is_array()) {
    std::vector<std::string> parts;
    for (const Json& item : *output) {
      if (!item.is_object() || has_type(item, "reasoning")) continue;
      // An assistant message, or any other item with a content list: the same rule.
      collect_output_texts(item, parts);
    }
    if (!parts.empty()) return join_last(parts, parts.size());
  }
  if (output != response.end()) {
    std::vector<std::string> texts = walk_texts(*output);
    if (!texts.empty()) return join_last(texts, 3);
  }
  std::vector<std::string> texts = walk_texts(response);
  if (!texts.empty()) return join_last(texts, 5);
  return "";
}

ArkClient::ArkClient(HttpClient& http, std::string endpoint, KeySource local_key,
                     std::chrono::milliseconds timeout)
    : http_(http),
      endpoint_(std::move(endpoint)),
      local_key_(std::move(local_key)),
      timeout_(timeout) {}

ArkClient::KeySource ArkClient::integrations_key(std::filesystem::path integrations_path) {
  return [path = std::move(integrations_path)] { return get_ark_api_key(path); };
}

std::string ArkClient::endpoint() const {
  return endpoint_.empty() ? ARK_ENDPOINT() : endpoint_;
}

ModelCallResult ArkClient::call_ark_analyze(const std::vector<std::string>& image_data_urls,
                                            const std::string& prompt, const std::string& model,
                                            const std::vector<std::string>& labels,
                                            const std::string& api_key) const {
  Json request;
  try {
    request = build_request_body(image_data_urls, prompt, model, labels);
  } catch (...) {
    ModelCallResult result;
    result.error = "构造请求体失败: " + current_error_text();
    return result;
  }
  return send(std::move(request), api_key);
}

ModelCallResult ArkClient::call_ark_analyze(const std::string& image_data_url,
                                            const std::string& prompt, const std::string& model,
                                            const std::vector<std::string>& labels,
                                            const std::string& api_key) const {
  return call_ark_analyze(std::vector<std::string>{image_data_url}, prompt, model, labels, api_key);
}

ModelCallResult ArkClient::call_ark_analyze_text(const std::string& prompt,
                                                 const std::string& model,
                                                 const std::string& api_key) const {
  return send(build_text_request_body(prompt, model), api_key);
}

ModelCallResult ArkClient::send(Json request, const std::string& api_key) const {
  ModelCallResult result;
  std::string key = py_strip(api_key);
  if (key.empty() && local_key_) {
    try {
      key = py_strip(local_key_());
    } catch (...) {
      key.clear();
    }
  }
  if (key.empty()) {
    result.error = kMissingApiKeyText;
    result.request_body = std::move(request);
    return result;
  }

  HttpRequest http_request;
  http_request.method = "POST";
  http_request.url = endpoint();
  http_request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  http_request.body = dump_compact(request);
  // The time-out bounds the whole call: a service that keeps a worker busy with a slow
  // trickle of bytes is cut off like a silent one.
  http_request.timeout = timeout_;
  http_request.deadline = timeout_;
  result.request_body = std::move(request);

  HttpResponse response = http_.send(http_request);
  if (!response.ok) {
    result.error = response.error.empty() ? std::string("请求失败") : response.error;
    return result;
  }
  result.http_status = static_cast<int>(response.status);
  std::optional<Json> body = parse_json(response.body);
  const bool is_object = body && body->is_object();
  if (response.status != 200) {
    result.error = status_error_text(body, response.body);
    if (is_object) result.response = std::move(body);
    return result;
  }
  if (!is_object) {
    result.error = "响应非 JSON 或解析失败";
    return result;
  }
  std::string answer = py_strip(extract_analysis_text(*body));
  result.response = std::move(body);
  if (answer.empty()) result.error = "响应中未解析到文本，请检查 raw_response";
  return result;
}

}  // namespace kestrel
