#include <dlfcn.h>

#include <atomic>
#include <string>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/macos/core_graphics_api.h"

namespace kestrel::macos {
namespace {

// Handles stay open for the life of the process. Two threads opening them at once only
// cost one extra reference count, which is harmless.
void* framework(std::atomic<void*>& slot, const char* path) {
  void* h = slot.load(std::memory_order_acquire);
  if (h) return h;
  h = ::dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    throw CaptureError(std::string("无法加载 ") + path + (why ? std::string(": ") + why : ""));
  }
  slot.store(h, std::memory_order_release);
  return h;
}

std::atomic<void*> g_core_graphics{nullptr};
std::atomic<void*> g_core_foundation{nullptr};

template <typename Fn>
Fn symbol(std::atomic<void*>& slot, const char* path, const char* name) {
  void* p = ::dlsym(framework(slot, path), name);
  if (!p) throw CaptureError(std::string("缺少函数 ") + name);
  return reinterpret_cast<Fn>(p);
}

class FrameworkCoreGraphicsApi final : public CoreGraphicsApi {
 public:
  CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* active_displays,
                                 uint32_t* display_count) override {
    using Fn = CGError (*)(uint32_t, CGDirectDisplayID*, uint32_t*);
    return cg<Fn>("CGGetActiveDisplayList")(max_displays, active_displays, display_count);
  }
  CGDirectDisplayID CGMainDisplayID() override {
    return cg<CGDirectDisplayID (*)()>("CGMainDisplayID")();
  }
  CGRect CGDisplayBounds(CGDirectDisplayID display) override {
    return cg<CGRect (*)(CGDirectDisplayID)>("CGDisplayBounds")(display);
  }
  CGEventRef CGEventCreate(CGEventSourceRef source) override {
    return cg<CGEventRef (*)(CGEventSourceRef)>("CGEventCreate")(source);
  }
  CGPoint CGEventGetLocation(CGEventRef event) override {
    return cg<CGPoint (*)(CGEventRef)>("CGEventGetLocation")(event);
  }
  void CFRelease(CFTypeRef object) override {
    symbol<void (*)(CFTypeRef)>(g_core_foundation, kCoreFoundationPath, "CFRelease")(object);
  }
  double CGEventSourceSecondsSinceLastEventType(int32_t state, uint32_t event_type) override {
    using Fn = double (*)(int32_t, uint32_t);
    return cg<Fn>("CGEventSourceSecondsSinceLastEventType")(state, event_type);
  }

 private:
  template <typename Fn>
  static Fn cg(const char* name) {
    return symbol<Fn>(g_core_graphics, kCoreGraphicsPath, name);
  }
};

}  // namespace

std::unique_ptr<CoreGraphicsApi> make_framework_core_graphics_api() {
  return std::make_unique<FrameworkCoreGraphicsApi>();
}

}  // namespace kestrel::macos
