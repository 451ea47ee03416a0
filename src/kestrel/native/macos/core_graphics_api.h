#pragma once
// The CoreGraphics and CoreFoundation calls that monitor enumeration and the cursor
// position need, declared as our own small interface with the records as macOS defines
// them. make_framework_core_graphics_api() reaches the real frameworks; tests use fakes.
#include <cstdint>
#include <memory>

namespace kestrel::macos {

using CGDirectDisplayID = uint32_t;
using CGError = int32_t;
using CGEventRef = const void*;
using CGEventSourceRef = const void*;
using CFTypeRef = const void*;

struct CGPoint {
  double x, y;
};
struct CGSize {
  double width, height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

class CoreGraphicsApi {
 public:
  virtual ~CoreGraphicsApi() = default;
  virtual CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* active_displays,
                                         uint32_t* display_count) = 0;
  virtual CGDirectDisplayID CGMainDisplayID() = 0;
  virtual CGRect CGDisplayBounds(CGDirectDisplayID display) = 0;
  virtual CGEventRef CGEventCreate(CGEventSourceRef source) = 0;
  virtual CGPoint CGEventGetLocation(CGEventRef event) = 0;
  virtual void CFRelease(CFTypeRef object) = 0;
  // Seconds since the last input event of `event_type` in the session state `state`;
  // a negative answer means the layer cannot tell.
  virtual double CGEventSourceSecondsSinceLastEventType(int32_t state, uint32_t event_type) {
    (void)state;
    (void)event_type;
    return -1;
  }
};

inline constexpr const char* kCoreGraphicsPath =
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// Opens the two frameworks on first use and keeps them open for the life of the process.
// Every call throws CaptureError when a framework or one of its functions is missing
// (always the case outside macOS).
std::unique_ptr<CoreGraphicsApi> make_framework_core_graphics_api();

}  // namespace kestrel::macos
