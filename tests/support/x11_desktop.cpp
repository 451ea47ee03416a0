/*
 * Starts an openbox window manager on a given X display and creates plain coloured top-level
 * windows through XCB for desktop tests. OwnOpenbox writes a minimal openbox configuration into a
 * fresh temporary folder and spawns openbox with DISPLAY replaced; its destructor sends SIGTERM,
 * reaps the child and deletes the folder. Desktop holds one XCB connection, paints the root
 * window, and after each open or close does a server round trip, so every earlier request has been
 * handled before the call returns.
 */
#include "support/x11_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace kestrel::test {

OwnOpenbox::OwnOpenbox(const std::string& display) {
  std::string dir = (std::filesystem::temp_directory_path() / "kestrel-openbox-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place; on failure config_dir_ stays empty and pid_
  // stays -1, so started() is false and the destructor does nothing.
  if (!mkdtemp(dir.data())) return;
  config_dir_ = dir;
  const std::string config = dir + "/rc.xml";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // openbox reads it.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                           "<theme><keepBorder>no</keepBorder></theme>"
                           "<desktops><number>1</number></desktops>"
                           "</openbox_config>\n";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    // Comparing eight characters includes the '=', so only DISPLAY itself is dropped and the child
    // gets exactly one DISPLAY entry.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=" + display);
  std::vector<char*> env;
  // These pointers point into env_text's strings and stay valid only while env_text lives, which
  // covers the spawn.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string name = "openbox", flag = "--config-file", file = config;
  char* argv[] = {name.data(), flag.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // openbox's stdout and stderr go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH; after a failure pid_ is not reliable, so it is reset to -1.
  if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

OwnOpenbox::~OwnOpenbox() {
  // waitpid reaps the child, so no zombie is left.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!config_dir_.empty()) std::filesystem::remove_all(config_dir_, ec);
}

Desktop::Desktop(const std::string& display, uint32_t root_rgb) {
  conn_ = xcb_connect(display.c_str(), nullptr);
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  xcb_change_window_attributes(conn_, screen_->root, XCB_CW_BACK_PIXEL, &root_rgb);
  // Zero width and height clear the whole window, repainting it with the new background.
  xcb_clear_area(conn_, 0, screen_->root, 0, 0, 0, 0);
  sync();
}

Desktop::~Desktop() {
  xcb_disconnect(conn_);
}

xcb_window_t Desktop::open(const WindowPlan& s) {
  const xcb_window_t win = xcb_generate_id(conn_);
  uint32_t values[] = {s.rgb};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, static_cast<int16_t>(s.x),
                    static_cast<int16_t>(s.y), static_cast<uint16_t>(s.w),
                    static_cast<uint16_t>(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_BACK_PIXEL, values);
  // WM_CLASS holds the instance and then the class, each NUL-terminated, so "term" and "Term" give
  // 10 bytes.
  const std::string wm_class = s.instance + '\0' + s.class_name + '\0';
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wm_class.size()), wm_class.data());
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                      8, static_cast<uint32_t>(s.title.size()), s.title.data());
  // WM_NORMAL_HINTS with USPosition | USSize: the window manager keeps the placement.
  uint32_t hints[18] = {1 | 2, static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y),
                        static_cast<uint32_t>(s.w), static_cast<uint32_t>(s.h)};
  // Eighteen 32-bit words are the full WM_SIZE_HINTS layout; the fields after the size stay zero.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  if (!s.decorated) {
    // _MOTIF_WM_HINTS: decorations given, none wanted.
    uint32_t motif[5] = {2, 0, 0, 0, 0};
    const xcb_atom_t a = atom("_MOTIF_WM_HINTS");
    // The property's type is the _MOTIF_WM_HINTS atom itself.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, a, a, 32, 5, motif);
  }
  xcb_map_window(conn_, win);
  // sync waits only for the X server; the window manager may frame or place the window afterwards.
  sync();
  return win;
}

void Desktop::close(xcb_window_t win) {
  xcb_destroy_window(conn_, win);
  sync();
}

xcb_atom_t Desktop::atom(const char* name) {
  auto* r = xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

void Desktop::sync() {
  // GetInputFocus serves as a cheap round trip: its reply arrives only after the server has
  // handled all earlier requests on this connection.
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

}  // namespace kestrel::test
