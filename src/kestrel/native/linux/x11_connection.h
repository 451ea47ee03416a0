#pragma once
// The pieces every X11 facility shares: replies freed by their owner and one way to open
// the connection. XCB reports a missing or vanished server as an error of the call,
// never a process exit from a global error handler as Xlib does.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kestrel::x11 {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Connection {
  xcb_connection_t* conn = nullptr;
  const xcb_screen_t* screen = nullptr;  // the default screen; owned by the connection
};

// Opens `display_name` (empty: $DISPLAY) and finds its default screen. Throws
// CaptureError naming the display when either fails.
Connection open_connection(const std::string& display_name);

}  // namespace kestrel::x11
