#pragma once
// Screen capture and the model client for the program's wiring, behind types of their
// own: the recorder still declares its own shapes of the captured image and the model
// reply, which cannot share a translation unit with the capture module's.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/desktop_api/ports.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace kestrel::wiring {

struct Shot {
  std::string png;
  int monitor_index = 0;
  int width = 0;
  int height = 0;
  bool is_primary = false;
  std::string device;
};

// A monitor selection that names no monitor (the capture module's SelectionError).
class BadSelection : public KestrelError {
 public:
  using KestrelError::KestrelError;
};

struct ModelReply {
  int http_status = 0;
  std::optional<Json> response;
  std::optional<std::string> error;
  std::optional<Json> request_body;
};

class HostCapture final : public MonitorLister {
 public:
  explicit HostCapture(ProcessRunner& runner);
  ~HostCapture() override;
  std::pair<int, int> cursor_pos();
  // Throws BadSelection for a bad selection, other errors when capturing fails.
  std::vector<Shot> capture(const std::optional<std::vector<long long>>& selected);
  std::vector<MonitorSummary> list_monitors() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HostVision {
 public:
  HostVision(HttpClient& http, const AppPaths& paths);
  ~HostVision();
  ModelReply analyze(const std::vector<std::string>& data_urls, const std::string& prompt,
                     const std::string& model, const std::vector<std::string>& labels,
                     const std::string& api_key);
  ModelReply analyze_text(const std::string& prompt, const std::string& model,
                          const std::string& api_key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::wiring
