#pragma once
// The Quartz event-tap and run-loop calls the Return-key listener makes, as our own small
// interface: the macOS build supplies the real CoreGraphics/CoreFoundation calls, tests
// supply fakes that deliver key events through the tap callback.
#include <cstdint>
#include <functional>

namespace kestrel::macos {

using CGEventRef = void*;
using CFMachPortRef = void*;
using CFRunLoopSourceRef = void*;
using CFRunLoopRef = void*;
using CGEventType = uint32_t;

inline constexpr uint32_t kCGSessionEventTap = 1;
inline constexpr uint32_t kCGHeadInsertEventTap = 0;
inline constexpr uint32_t kCGEventTapOptionListenOnly = 1;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kCGKeyboardEventAutorepeat = 8;
inline constexpr uint32_t kCGKeyboardEventKeycode = 9;

enum class RunLoopMode { Default, Common };

// CGEventTapCallBack(proxy, type, event, user_info) -> the event passed on.
using EventTapCallback =
    std::function<CGEventRef(void* proxy, CGEventType type, CGEventRef event, void* user_info)>;

class QuartzEventApi {
 public:
  virtual ~QuartzEventApi() = default;
  // Loads the Quartz event interface. Throws (with the loader's text) when it is missing.
  virtual void load() = 0;
  // CGEventTapCreate; nullptr when the system refuses the tap (no accessibility grant).
  virtual CFMachPortRef event_tap_create(uint32_t tap, uint32_t place, uint32_t options,
                                         uint64_t events_of_interest, EventTapCallback callback,
                                         void* user_info) = 0;
  virtual CFRunLoopSourceRef mach_port_create_run_loop_source(CFMachPortRef port, long order) = 0;
  virtual CFRunLoopRef run_loop_get_current() = 0;
  virtual void run_loop_add_source(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                   RunLoopMode mode) = 0;
  virtual void event_tap_enable(CFMachPortRef tap, bool enable) = 0;
  // CFRunLoopRunInMode; handled sources call the tap callback on this thread.
  virtual int run_loop_run_in_mode(RunLoopMode mode, double seconds,
                                   bool return_after_source_handled) = 0;
  virtual int64_t event_get_integer_value_field(CGEventRef event, uint32_t field) = 0;
};

}  // namespace kestrel::macos
