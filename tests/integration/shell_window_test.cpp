// The real GTK/WebKit window under an Xvfb of the test's own: a close from the window
// manager hides the window, the hidden page gives its web process back, and showing the
// window again (as the tray or a second start does, from another thread) brings the page
// back with a working bridge and runs the scripts sent while it was away.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/native/linux/gtk_webview.h"
#include "kestrel/native/script_bridge.h"
#include "support/own_xvfb.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "窗口测试";

// The page reports each load, and whatever a host script asks it to, through the bridge.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>测试页</title></head>
<body><p>页面</p>
<script>window.kestrelBridge.call('ping', ['load']);</script>
</body></html>
)HTML";

// What the test sees of the window from outside: its X window and map state, through a
// connection of its own, the way a window manager would.
class XView {
 public:
  explicit XView(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {}
  ~XView() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }

  // The top-level window with this title (GTK sets _NET_WM_NAME in UTF-8), or 0.
  xcb_window_t find(const std::string& title) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_atom_t name_atom = atom("_NET_WM_NAME");
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen->root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      xcb_get_property_reply_t* prop = xcb_get_property_reply(
          conn_,
          xcb_get_property(conn_, 0, children[i], name_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr);
      if (!prop) continue;
      const std::string value(static_cast<const char*>(xcb_get_property_value(prop)),
                              static_cast<size_t>(xcb_get_property_value_length(prop)));
      if (value == title) found = children[i];
      free(prop);
    }
    free(tree);
    return found;
  }

  bool viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    const bool result = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    return result;
  }

  // The window manager's close button: a WM_PROTOCOLS message carrying WM_DELETE_WINDOW.
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(conn_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return result;
  }

  xcb_connection_t* conn_;
};

// The number of this process's children that are WebKit web processes.
int web_processes() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  const std::string me = std::to_string(::getpid());
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z" && comm.rfind("WebKitWebProces", 0) == 0) ++count;
  }
  ::closedir(proc);
  return count;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(ShellWindowTest, ClosedWindowHidesAndShowsAgainWithItsPage) {
  if (!test::on_path("Xvfb")) GTEST_SKIP() << "Xvfb missing";
  test::OwnXvfb xvfb(1280, 800);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
  test::TempDir root;
  std::ofstream(root / "index.html") << kPage;

  std::mutex mu;
  std::vector<std::string> pings;
  auto seen = [&](const std::string& what) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(pings.begin(), pings.end(), what));
  };
  ScriptBridge bridge([&](const std::string& method, const Json& args) -> Json {
    std::lock_guard lock(mu);
    pings.push_back(method + ":" + args.at(0).get<std::string>());
    return Json{{"ok", true}};
  });
  bridge.expose("ping");

  GtkWebviewOptions options;
  options.program_root = root.path();
  options.hibernate_after = 300ms;
  GtkWebview webview(options);
  ASSERT_EQ(webview.load_error(), std::nullopt);
  DesktopWindow& window =
      webview.create_window(WindowSetup{kTitle, "index.html", 800, 600, 400, 300}, bridge);
  std::atomic<int> closing_calls{0};
  webview.set_closing_handler([&] {
    ++closing_calls;
    window.hide();
    return false;
  });

  // Everything the test asks of the window comes from another thread, like the tray's
  // menu or the bridge's workers; the event loop runs here on the main thread.
  std::vector<std::string> failures;
  std::thread driver([&] {
    auto check = [&](bool ok, const char* what) {
      if (!ok) failures.emplace_back(what);
      return ok;
    };
    XView x(xvfb.display());
    xcb_window_t id = 0;
    const bool ready =
        check(x.ok(), "X connection") &&
        check(wait_for([&] { return (id = x.find(kTitle)) != 0 && x.viewable(id); }, 20s),
              "window shown at start") &&
        check(wait_for([&] { return seen("ping:load") == 1; }, 20s), "page calls the bridge");
    if (ready) {
      x.close(id);
      if (check(wait_for([&] { return !x.viewable(id); }, 10s), "close hides the window") &&
          check(wait_for([&] { return web_processes() == 0; }, 10s),
                "hidden page gives its web process back")) {
        window.evaluate_js("window.kestrelBridge.call('ping', ['script'])");
        window.show();
        window.restore();
        check(wait_for([&] { return x.viewable(id); }, 10s), "window shown again");
        check(wait_for([&] { return seen("ping:load") == 2; }, 20s), "page loads again");
        check(wait_for([&] { return seen("ping:script") == 1; }, 10s),
              "script sent while hidden runs once the page is back");
        // A second close still hides: nothing about the first one stuck.
        x.close(id);
        check(wait_for([&] { return !x.viewable(id); }, 10s), "second close hides again");
      }
    }
    window.destroy();
  });
  const LoopEnd end = webview.run();
  driver.join();
  bridge.shutdown();

  EXPECT_EQ(end, LoopEnd::WindowDestroyed);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(closing_calls.load(), 2);
}

}  // namespace
}  // namespace kestrel
