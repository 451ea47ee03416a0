#pragma once
// Screen recording on desktops that hand out the screens only with the user's consent
// (Wayland: the ScreenCast portal, whose frames come through PipeWire). The capture code
// reads the screens through the ScreenGrabber and MonitorLayout sides; the UI reads the
// consent state and asks for it through ScreenCastAccess.
#include <string>

#include "kestrel/native/monitor_layout.h"
#include "kestrel/native/screen_grabber.h"

namespace kestrel {

enum class ScreenCastGrant {
  Needed,      // no working consent: captures wait until the user grants it
  Requesting,  // sessions are being started (the desktop's dialog may be open)
  Granted,     // every monitor has its stream
  Fallback,    // no screen cast on this desktop: one screenshot of the whole desktop
};

struct ScreenCastState {
  ScreenCastGrant grant = ScreenCastGrant::Needed;
  std::string detail;  // why consent is needed again, or what the last request gave; may be empty
};

class ScreenCastAccess {
 public:
  virtual ~ScreenCastAccess() = default;
  virtual ScreenCastState state() = 0;
  // Starts the sessions in the background, asking the user through the desktop's own
  // dialog; returns at once. A request while one runs does nothing.
  virtual void request_grant() = 0;
  // A line for the user about how the screens are read (the screenshot fallback), empty
  // when there is nothing to say.
  virtual std::string capture_notice() = 0;
};

class ScreenCast : public ScreenGrabber, public MonitorLayout, public ScreenCastAccess {};

}  // namespace kestrel
