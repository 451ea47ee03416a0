#pragma once
// Shapes of the capture module's image record and model call result, used by the
// recorder until that module is in the tree. Own namespace: nothing here may clash with
// the real definitions.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace kestrel::stand_in {

class CapturedMonitorImage {
 public:
  CapturedMonitorImage(std::string png_bytes, int monitor_index, int width, int height,
                       bool is_primary, std::string device);
  const std::string& png_bytes() const { return *png_bytes_; }
  int monitor_index() const { return monitor_index_; }
  const std::string& display_name() const { return display_name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool is_primary() const { return is_primary_; }
  const std::string& device() const { return device_; }
  std::string llm_label(int position, int total) const;
  Json log_metadata(int position, int total) const;

 private:
  std::shared_ptr<const std::string> png_bytes_;
  int monitor_index_;
  std::string display_name_;
  int width_, height_;
  bool is_primary_;
  std::string device_;
};

Json captured_images_log_extra(const std::vector<CapturedMonitorImage>& images);
std::string png_to_data_url(std::string_view png_bytes);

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

}  // namespace kestrel::stand_in
