#include "kestrel/native/linux/wayland_monitors.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestrel/backend/capture/capture_errors.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace kestrel {
namespace {

struct OutputInfo {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;                         // from wl_output (version 4) or xdg-output (version 2)
  int x = 0, y = 0, width = 0, height = 0;  // wl_output: device pixels
  int logical_x = 0, logical_y = 0, logical_w = 0, logical_h = 0;  // xdg-output
  bool has_logical = false;
  int transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

struct Registry {
  wl_display* display = nullptr;
  zxdg_output_manager_v1* manager = nullptr;
  std::vector<OutputInfo*> outputs;
  ~Registry() {
    for (OutputInfo* o : outputs) {
      if (o->xdg) zxdg_output_v1_destroy(o->xdg);
      if (o->output) wl_output_destroy(o->output);
      delete o;
    }
    if (manager) zxdg_output_manager_v1_destroy(manager);
  }
};

void output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                     const char*, const char*, int32_t transform) {
  auto* o = static_cast<OutputInfo*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* o = static_cast<OutputInfo*>(data);
  o->width = width;
  o->height = height;
}
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
void output_name(void* data, wl_output*, const char* name) {
  static_cast<OutputInfo*>(data)->name = name ? name : "";
}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {output_geometry, output_mode, output_done,
                                            output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<OutputInfo*>(data);
  o->logical_x = x;
  o->logical_y = y;
  o->has_logical = true;
}
void xdg_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<OutputInfo*>(data);
  o->logical_w = w;
  o->logical_h = h;
  o->has_logical = true;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
  auto* o = static_cast<OutputInfo*>(data);
  if (o->name.empty() && name) o->name = name;
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                    xdg_description};

void registry_global(void* data, wl_registry* registry, uint32_t id, const char* interface,
                     uint32_t version) {
  auto* r = static_cast<Registry*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto* o = new OutputInfo;
    r->outputs.push_back(o);
    o->output = static_cast<wl_output*>(
        wl_registry_bind(registry, id, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(o->output, &kOutputListener, o);
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    r->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry, id, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
  }
}
void registry_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {registry_global, registry_remove};

class WaylandMonitorLayout final : public MonitorLayout {
 public:
  explicit WaylandMonitorLayout(std::string display_name)
      : display_name_(std::move(display_name)) {}

  std::vector<NativeMonitor> monitors() override {
    std::lock_guard lock(mu_);
    wl_display* display =
        wl_display_connect(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display) throw CaptureError("无法连接 Wayland 显示服务器");
    struct Disconnect {
      wl_display* d;
      ~Disconnect() { wl_display_disconnect(d); }
    } disconnect{display};
    std::vector<NativeMonitor> list;
    {
      Registry r;
      r.display = display;
      wl_registry* registry = wl_display_get_registry(display);
      wl_registry_add_listener(registry, &kRegistryListener, &r);
      bool ok = wl_display_roundtrip(display) >= 0;
      if (ok && r.manager) {
        for (OutputInfo* o : r.outputs) {
          o->xdg = zxdg_output_manager_v1_get_xdg_output(r.manager, o->output);
          zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o);
        }
      }
      // The outputs' own events, then the xdg-output events asked for above.
      ok = ok && wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
      wl_registry_destroy(registry);
      if (!ok) throw CaptureError("读取 Wayland 显示器信息失败");
      for (const OutputInfo* o : r.outputs) {
        NativeMonitor m;
        m.name = o->name;
        if (o->has_logical && o->logical_w > 0 && o->logical_h > 0) {
          m.left = o->logical_x;
          m.top = o->logical_y;
          m.width = o->logical_w;
          m.height = o->logical_h;
        } else {
          // Without xdg-output the device size stands in; a turned output swaps it.
          const bool turned = o->transform % 2 == 1;
          m.left = o->x;
          m.top = o->y;
          m.width = turned ? o->height : o->width;
          m.height = turned ? o->width : o->height;
        }
        if (m.width > 0 && m.height > 0) list.push_back(std::move(m));
      }
    }
    // The compositor announces outputs in no stable order: left to right, then top to
    // bottom keeps the numbering the same from one call to the next.
    std::stable_sort(list.begin(), list.end(), [](const NativeMonitor& a, const NativeMonitor& b) {
      return std::tie(a.left, a.top) < std::tie(b.left, b.top);
    });
    return list;
  }

 private:
  std::mutex mu_;
  std::string display_name_;
};

}  // namespace

std::unique_ptr<MonitorLayout> make_wayland_monitor_layout(std::string display_name) {
  return std::make_unique<WaylandMonitorLayout>(std::move(display_name));
}

}  // namespace kestrel
