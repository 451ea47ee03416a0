#include "kestrel/native/linux/x11_monitors.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <mutex>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/linux/x11_connection.h"

namespace kestrel {
namespace {

using x11::Reply;

class X11MonitorLayout final : public MonitorLayout {
 public:
  explicit X11MonitorLayout(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11MonitorLayout() override {
    if (conn_) xcb_disconnect(conn_);
  }

  std::vector<NativeMonitor> monitors() override {
    std::lock_guard lock(mu_);
    connect();
    std::vector<NativeMonitor> list = randr_monitors();
    if (list.empty()) list = xinerama_screens();
    if (list.empty()) {
      list.push_back(
          NativeMonitor{"", 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true});
    }
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
      throw CaptureError("与 X 显示服务器的连接已断开");
    }
    return list;
  }

 private:
  void connect() {
    if (conn_ && !xcb_connection_has_error(conn_)) return;
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    const x11::Connection opened = x11::open_connection(display_name_);
    conn_ = opened.conn;
    screen_ = opened.screen;
  }

  std::vector<NativeMonitor> randr_monitors() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (!ext || !ext->present) return {};
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
      return {};
    }
    Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        conn_, xcb_randr_get_monitors(conn_, screen_->root, 1), nullptr));
    if (!reply) return {};
    std::vector<NativeMonitor> list;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      list.push_back(
          NativeMonitor{atom_name(m->name), m->x, m->y, m->width, m->height, m->primary != 0});
    }
    return list;
  }

  std::vector<NativeMonitor> xinerama_screens() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_xinerama_id);
    if (!ext || !ext->present) return {};
    Reply<xcb_xinerama_query_screens_reply_t> reply(
        xcb_xinerama_query_screens_reply(conn_, xcb_xinerama_query_screens(conn_), nullptr));
    if (!reply) return {};
    std::vector<NativeMonitor> list;
    const xcb_xinerama_screen_info_t* info = xcb_xinerama_query_screens_screen_info(reply.get());
    const int n = xcb_xinerama_query_screens_screen_info_length(reply.get());
    for (int i = 0; i < n; ++i) {
      if (info[i].width == 0 || info[i].height == 0) continue;
      list.push_back(
          NativeMonitor{"", info[i].x_org, info[i].y_org, info[i].width, info[i].height, false});
    }
    return list;
  }

  std::string atom_name(xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE) return "";
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr));
    if (!reply) return "";
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  std::mutex mu_;
  std::string display_name_;
  xcb_connection_t* conn_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
};

}  // namespace

std::unique_ptr<MonitorLayout> make_x11_monitor_layout(std::string display_name) {
  return std::make_unique<X11MonitorLayout>(std::move(display_name));
}

}  // namespace kestrel
