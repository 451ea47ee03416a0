#include "kestrel/native/linux/x11_input_idle.h"

#include <xcb/screensaver.h>

#include <mutex>

#include "kestrel/native/linux/x11_connection.h"

namespace kestrel {
namespace {

using x11::Reply;

class X11InputIdle final : public InputIdleSource {
 public:
  explicit X11InputIdle(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11InputIdle() override {
    if (conn_) xcb_disconnect(conn_);
  }

  std::optional<std::chrono::milliseconds> time_since_input() override {
    std::lock_guard lock(mu_);
    try {
      if (!conn_ || xcb_connection_has_error(conn_)) connect();
    } catch (...) {
      return std::nullopt;
    }
    if (!supported_) return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(conn_, xcb_screensaver_query_info(conn_, root_), nullptr));
    if (!info) return std::nullopt;
    return std::chrono::milliseconds(info->ms_since_user_input);
  }
  std::string_view facility() const override { return "MIT-SCREEN-SAVER"; }

 private:
  void connect() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    const x11::Connection c = x11::open_connection(display_name_);
    conn_ = c.conn;
    root_ = c.screen->root;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_screensaver_id);
    supported_ = ext && ext->present;
  }

  std::mutex mu_;
  std::string display_name_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  bool supported_ = false;
};

}  // namespace

std::unique_ptr<InputIdleSource> make_x11_input_idle_source(std::string display_name) {
  return std::make_unique<X11InputIdle>(std::move(display_name));
}

}  // namespace kestrel
