#pragma once
// Shapes of the capture module's image record, model call result and process runner,
// used by the recorder until that module is in the tree. Own namespace: nothing here
// may clash with the real definitions.
#include <optional>
#include <string>
#include <vector>

#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace kestrel::stand_in {

struct CapturedMonitorImage {
  std::string png_bytes;
  int monitor_index = 0;
  std::string display_name;
  int width = 0;
  int height = 0;
  bool is_primary = false;
  std::string device;

  std::string llm_label(int position, int total) const;
  Json log_metadata(int position, int total) const;
};

Json captured_images_log_extra(const std::vector<CapturedMonitorImage>& images);
std::string png_to_data_url(const std::string& png_bytes);

class SelectionError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "SelectionError"; }
};

struct ModelCallResult {
  int http_status = 0;
  std::optional<Json> response;
  std::optional<std::string> error;
  std::optional<Json> request_body;
};

std::string extract_analysis_text(const Json& response);

struct ProcessResult {
  bool started = false;
  int exit_code = 0;
  std::string out, err;
  bool timed_out = false;
  std::string error;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual bool spawn_detached(const std::vector<std::string>& argv, std::string* error) = 0;
};

}  // namespace kestrel::stand_in
