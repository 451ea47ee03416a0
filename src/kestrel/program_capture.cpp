#include "kestrel/program_capture.h"

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/constants.h"

namespace kestrel::wiring {

struct HostCapture::Impl {
  explicit Impl(ProcessRunner& runner) : host(runner) {}
  HostScreenCapture host;
};

HostCapture::HostCapture(ProcessRunner& runner) : impl_(std::make_unique<Impl>(runner)) {}
HostCapture::~HostCapture() = default;

std::pair<int, int> HostCapture::cursor_pos() {
  try {
    return impl_->host.capture().get_cursor_pos();
  } catch (...) {
    return {0, 0};
  }
}

std::vector<Shot> HostCapture::capture(const std::optional<std::vector<long long>>& selected) {
  std::vector<CapturedMonitorImage> images;
  try {
    images = impl_->host.capture().capture_selected_monitor_images(selected);
  } catch (const SelectionError& e) {
    throw BadSelection(e.what());
  }
  std::vector<Shot> shots;
  shots.reserve(images.size());
  for (const auto& image : images) {
    shots.push_back({image.png_bytes(), image.monitor_index(), image.width(), image.height(),
                     image.is_primary(), image.device()});
  }
  return shots;
}

std::vector<MonitorSummary> HostCapture::list_monitors() {
  std::vector<MonitorSummary> out;
  for (const auto& m : impl_->host.capture().enumerate_windows_monitors()) {
    out.push_back({m.index, m.width, m.height, m.is_primary, m.device});
  }
  return out;
}

struct HostVision::Impl {
  Impl(HttpClient& http, const AppPaths& paths)
      : client(http, ARK_ENDPOINT(), ArkClient::integrations_key(paths.integrations_path)) {}
  ArkClient client;
};

HostVision::HostVision(HttpClient& http, const AppPaths& paths)
    : impl_(std::make_unique<Impl>(http, paths)) {}
HostVision::~HostVision() = default;

namespace {
ModelReply reply_of(ModelCallResult r) {
  return {r.http_status, std::move(r.response), std::move(r.error), std::move(r.request_body)};
}
}  // namespace

ModelReply HostVision::analyze(const std::vector<std::string>& data_urls, const std::string& prompt,
                               const std::string& model, const std::vector<std::string>& labels,
                               const std::string& api_key) {
  return reply_of(impl_->client.call_ark_analyze(data_urls, prompt, model, labels, api_key));
}

ModelReply HostVision::analyze_text(const std::string& prompt, const std::string& model,
                                    const std::string& api_key) {
  return reply_of(impl_->client.call_ark_analyze_text(prompt, model, api_key));
}

}  // namespace kestrel::wiring
