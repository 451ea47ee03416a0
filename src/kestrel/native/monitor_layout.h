#pragma once
// The monitors of the desktop as the windowing system reports them: real outputs and
// user-defined monitors alike, in the system's own order.
#include <string>
#include <vector>

namespace kestrel {

struct NativeMonitor {
  std::string name;  // the system's name for it ("HDMI-1"); may be empty
  int left = 0, top = 0, width = 0, height = 0;  // desktop pixels
  bool primary = false;
  bool operator==(const NativeMonitor&) const = default;
};

class MonitorLayout {
 public:
  virtual ~MonitorLayout() = default;
  // Throws CaptureError when the display cannot be reached. At most one monitor is
  // primary; when the system names none, none is marked.
  virtual std::vector<NativeMonitor> monitors() = 0;
};

}  // namespace kestrel
