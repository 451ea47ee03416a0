#include "rig_recorder.h"

#include "kestrel/api/desktop_api/adapters.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/settings.h"
#include "kestrel/controllers/web_recorder/recorder_wiring.h"
#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "kestrel/models/reports/report_generator.h"
#include "support/recorder_fakes.h"

namespace kestrel::test {

namespace {

class RealRecorder : public RecorderBundle {
 public:
  RealRecorder(Clock& clock, CloudAPI& cloud, Settings& settings, ReportGenerator& reports,
               const AppPaths& paths, Os os)
      : cloud_port_(cloud),
        settings_port_(settings),
        app_(RecorderDeps{clock,
                          cloud_port_,
                          settings_port_,
                          screen_,
                          vision_,
                          runner_,
                          paths,
                          os,
                          {Os::Other, nullptr, nullptr},
                          {},
                          KESTREL_VERSION}),
        control_(app_, recorder_report_submitter(reports, app_),
                 recorder_report_recovery(reports, app_)) {}
  ~RealRecorder() override { app_.shutdown(); }

  RecorderControl& control() override { return control_; }
  int capture_count() override { return screen_.capture_count(); }
  std::vector<std::vector<std::string>> opener_calls() override {
    std::lock_guard lock(runner_.mu);
    return runner_.spawned;
  }
  bool show_rebind_alert() override { return app_.show_rebind_alert(); }
  void set_show_rebind_alert(bool on) override { app_.set_show_rebind_alert(on); }
  size_t summary_model_calls() override {
    std::lock_guard lock(vision_.mu);
    return vision_.text_calls.size();
  }

 private:
  CloudRecorderPort cloud_port_;
  SettingsRecorderPort settings_port_;
  FakeScreen screen_;
  FakeVision vision_;
  FakeProcessRunner runner_;
  WebRecorderApp app_;
  WebRecorderControl control_;
};

}  // namespace

std::unique_ptr<RecorderBundle> make_rig_recorder(Clock& clock, CloudAPI& cloud, Settings& settings,
                                                  ReportGenerator& reports, const AppPaths& paths,
                                                  Os os) {
  return std::make_unique<RealRecorder>(clock, cloud, settings, reports, paths, os);
}

}  // namespace kestrel::test
