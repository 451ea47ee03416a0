#pragma once
// The client of the Ark Responses API: builds the request for labelled screenshots (or a
// plain text prompt), sends it, sorts the outcome into a ModelCallResult and extracts the
// assistant's answer, never its reasoning. Stateless and safe to call from many threads.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace kestrel {

// The outcome of one model call.
struct ModelCallResult {
  int http_status = 0;               // 0 when no response was received
  std::optional<Json> response;      // the body when it was a JSON object
  std::optional<std::string> error;  // absent on success
  std::optional<Json> request_body;  // absent only when it could not be built
};

// A request that cannot be built (no image).
class RequestBuildError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "ValueError"; }
};

inline constexpr std::chrono::seconds kModelRequestTimeout{REQUEST_TIMEOUT_SEC};

inline constexpr const char* kMissingApiKeyText =
    "未配置方舟 API Key：请在管理后台配置云端统一 API Key，或设置环境变量 ARK_API_KEY";

// The request for screenshots: the prompt with the multi-monitor note, then a label and
// an image part per image. Missing labels read "第 {i}/{n} 张截图". Throws
// RequestBuildError when there is no image.
Json build_request_body(const std::vector<std::string>& image_data_urls, const std::string& prompt,
                        const std::string& model, const std::vector<std::string>& labels = {});
// The request for a plain text prompt.
Json build_text_request_body(const std::string& prompt, const std::string& model);

// The assistant's answer in a response object; empty when there is none (or the value is
// not an object). Reasoning is never taken for the answer.
std::string extract_analysis_text(const Json& response);

class ArkClient {
 public:
  // Supplies the locally configured key when the caller passes none.
  using KeySource = std::function<std::string()>;

  // An empty endpoint means ARK_ENDPOINT(), read on every call. `timeout` limits the
  // whole call (and so every silence within it).
  ArkClient(HttpClient& http, std::string endpoint, KeySource local_key,
            std::chrono::milliseconds timeout = kModelRequestTimeout);

  // get_ark_api_key over the given integrations.json: ARK_API_KEY, then the stored key.
  static KeySource integrations_key(std::filesystem::path integrations_path);

  ModelCallResult call_ark_analyze(const std::vector<std::string>& image_data_urls,
                                   const std::string& prompt, const std::string& model,
                                   const std::vector<std::string>& labels = {},
                                   const std::string& api_key = "") const;
  // One image given as a single data URL.
  ModelCallResult call_ark_analyze(const std::string& image_data_url, const std::string& prompt,
                                   const std::string& model,
                                   const std::vector<std::string>& labels = {},
                                   const std::string& api_key = "") const;
  ModelCallResult call_ark_analyze_text(const std::string& prompt, const std::string& model,
                                        const std::string& api_key = "") const;

  std::string endpoint() const;

 private:
  ModelCallResult send(Json request, const std::string& api_key) const;

  HttpClient& http_;
  std::string endpoint_;
  KeySource local_key_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kestrel
