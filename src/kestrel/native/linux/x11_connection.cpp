#include "kestrel/native/linux/x11_connection.h"

#include "kestrel/backend/capture/capture_errors.h"

namespace kestrel::x11 {

Connection open_connection(const std::string& display_name) {
  int screen_number = 0;
  xcb_connection_t* c =
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    const char* env = std::getenv("DISPLAY");
    std::string name = !display_name.empty() ? display_name : (env ? env : "");
    throw CaptureError(name.empty() ? "无法连接 X 显示服务器：未设置 DISPLAY"
                                    : "无法连接 X 显示服务器 " + name);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    throw CaptureError("X 显示服务器没有可用的屏幕");
  }
  return Connection{c, it.data};
}

}  // namespace kestrel::x11
