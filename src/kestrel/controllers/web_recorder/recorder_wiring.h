#pragma once
// The recorder's ports over the program's real parts: the cloud client, the settings
// cache, the screen capture and the model client. Each adapter only forwards.
#include <memory>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/recorder_ports.h"

namespace kestrel {

class CloudRecorderPort final : public RecorderCloud {
 public:
  explicit CloudRecorderPort(CloudAPI& cloud) : cloud_(cloud) {}
  bool is_logged_in() const override;
  std::optional<std::string> last_settings_error() const override;
  Json get_user_logs(const std::string& start_date, const std::string& end_date, int limit,
                     int page) override;
  Json save_idle_stats(const std::string& work_date, long long total_idle_seconds,
                       long long idle_session_count, const Json& sessions) override;
  Json get_work_summary(const std::string& work_date) override;
  Json save_work_summary(const Json& data) override;
  Json report_device_status(const std::string& current_version, const Json& local_config) override;
  std::optional<std::string> user_phone() const override;
  DeliveryResult save_activity_record(const std::string& phone, const Json& record) override;
  Json get_device_logs(const std::string& day, int limit, int page) override;

 private:
  CloudAPI& cloud_;
};

class SettingsRecorderPort final : public RecorderSettings {
 public:
  explicit SettingsRecorderPort(Settings& settings) : settings_(settings) {}
  Json load_global_settings(bool refresh) override;
  std::optional<Json> fetch_global_settings() override;
  std::optional<Json> saved_settings() override;
  std::optional<Json> use_saved_settings() override;
  long long load_interval_sec() override;
  long long load_mouse_idle_cycles() override;
  std::optional<std::vector<long long>> load_selected_monitor_indices() override;
  std::string load_prompt() override;
  std::string load_ark_model() override;
  std::string load_ark_api_key() override;

 private:
  Settings& settings_;
};

class ScreenCapturePort final : public ScreenSource {
 public:
  explicit ScreenCapturePort(ScreenCapture& capture) : capture_(capture) {}
  std::pair<int, int> get_cursor_pos() override;
  std::optional<std::pair<int, int>> cursor_position() override;
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected_indices) override;
  std::optional<std::chrono::milliseconds> time_since_input() override;
  std::string capture_notice() override { return capture_.capture_notice(); }

 private:
  ScreenCapture& capture_;
};

class ArkVisionPort final : public VisionClient {
 public:
  explicit ArkVisionPort(const ArkClient& client) : client_(client) {}
  ModelCallResult call_ark_analyze(const std::vector<std::string>& data_urls,
                                   const std::string& prompt, const std::string& model,
                                   const std::vector<std::string>& labels,
                                   const std::string& api_key) override;
  ModelCallResult call_ark_analyze_text(const std::string& prompt, const std::string& model,
                                        const std::string& api_key) override;

 private:
  const ArkClient& client_;
};

}  // namespace kestrel
