#pragma once
// The real recorder for the desktop API tests, kept apart from the rest of the rig: the
// recorder's header brings stand-ins that clash with the process runner's header.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/desktop_api/ports.h"
#include "kestrel/native/os.h"
#include "kestrel/util/clock.h"

namespace kestrel {
class CloudAPI;
class ReportGenerator;
class Settings;
struct AppPaths;
}  // namespace kestrel

namespace kestrel::test {

// The recorder with the parts the tests look at.
class RecorderBundle {
 public:
  virtual ~RecorderBundle() = default;
  virtual RecorderControl& control() = 0;
  virtual int capture_count() = 0;
  virtual std::vector<std::vector<std::string>> opener_calls() = 0;
  virtual bool show_rebind_alert() = 0;
  virtual void set_show_rebind_alert(bool on) = 0;
  virtual size_t summary_model_calls() = 0;
};

// The recorder over the rig's cloud client and settings (separate file: the recorder's
// header brings stand-ins of its own).
std::unique_ptr<RecorderBundle> make_rig_recorder(Clock& clock, CloudAPI& cloud, Settings& settings,
                                                  ReportGenerator& reports, const AppPaths& paths,
                                                  Os os);

}  // namespace kestrel::test
