#pragma once
// A desktop on a test's own X server: the openbox window manager (which keeps the EWMH
// window list and frame extents) and top-level windows of chosen classes and titles.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace kestrel::test {

// openbox on `display`, stopped by its PID. Its configuration drops the border of
// undecorated windows, so that their frame is exactly the client window.
class OwnOpenbox {
 public:
  explicit OwnOpenbox(const std::string& display);
  ~OwnOpenbox();
  OwnOpenbox(const OwnOpenbox&) = delete;
  OwnOpenbox& operator=(const OwnOpenbox&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string config_dir_;
};

// Windows in one solid colour each, placed where asked (a user-chosen position that the
// window manager keeps); the root shows `root_rgb`. Everything goes with the connection.
class Desktop {
 public:
  struct WindowPlan {
    int x, y, w, h;
    uint32_t rgb;
    std::string instance, class_name, title;
    bool decorated = false;  // a frame with title bar from the window manager
  };

  Desktop(const std::string& display, uint32_t root_rgb);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  xcb_window_t open(const WindowPlan& plan);
  void close(xcb_window_t window);

 private:
  xcb_atom_t atom(const char* name);
  void sync();

  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
};

}  // namespace kestrel::test
