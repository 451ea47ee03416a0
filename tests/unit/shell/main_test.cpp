/*
 * Tests the desktop shell's start-up: window sizing from the screen, the choice of front-end URL,
 * screen-size queries per system, the Windows single-instance guard, and run_desktop_app's full
 * sequence. Each system call goes through an injected interface. The fakes here record calls as
 * strings, and the tests compare whole lists, which fixes the order of steps as well as their
 * presence. AppFixture builds a DesktopAppParts whose webview runs a test-supplied during_loop
 * inside run(). Checks on the script bridge and closing handler therefore happen while the app is
 * running, and the events after run() show the shutdown order.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "kestrel/api/desktop_api/operation_table.h"
#include "kestrel/main.h"
#include "kestrel/util/json.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Captures both console streams, plus one event list that every fake appends to.
struct Recorded {
  std::vector<std::string> out, err, events;
  Console console() {
    return Console{[this](const std::string& l) { out.push_back(l); },
                   [this](const std::string& l) { err.push_back(l); }};
  }
};

TEST(WindowSize, ScalesByScreenClass) {
  struct Case {
    int sw, sh, w, h;
  } cases[] = {
      {1920, 1080, 1344, 756},  {2560, 1440, 1792, 1007}, {1440, 900, 1152, 720},
      {1366, 768, 1229, 691},   {1919, 1080, 1535, 864},  {1440, 899, 1296, 809},
      {3840, 2160, 2688, 1512},
  };
  for (const auto& c : cases) {
    // The cases fit a scale of 0.7 for screens of at least 1920x1080, 0.8 for at least 1440x900,
    // and 0.9 below that, truncated. For example, 1440 × 0.7 gives 1007, and one pixel less on
    // either side drops a class, as 1919x1080 and 1440x899 show.
    EXPECT_EQ(calculate_window_size(c.sw, c.sh), std::make_pair(c.w, c.h)) << c.sw << "x" << c.sh;
  }
}

TEST(FrontendRule, DevServerThenBuiltFilesThenExitStatusOne) {
  test::TempDir with_dist;
  write_text_file(with_dist / "webui/dist/index.html", "<html>");
  test::TempDir without_dist;
  fs::create_directories(without_dist / "webui/dist/index.html");  // a folder is not the file
  struct Case {
    std::optional<std::string> env;
    const fs::path* root;
    std::variant<std::string, int> expected;
  } cases[] = {
      {std::string("  http://127.0.0.1:5173/ \n"), &without_dist.path(),
       std::string("http://127.0.0.1:5173/")},
      {std::string(" \t "), &with_dist.path(), std::string("webui/dist/index.html")},
      {std::nullopt, &with_dist.path(), std::string("webui/dist/index.html")},
      {std::string("\u3000"), &without_dist.path(), 1},
      {std::nullopt, &without_dist.path(), 1},
  };
  // The variable's value is trimmed, line feed included, and wins even without built files. A
  // blank or unset value falls back to the relative path of the built index, and with neither the
  // result is status 1. A full-width space does not count as an address.
  for (const auto& c : cases) {
    Recorded rec;
    EXPECT_EQ(resolve_webview_frontend_url(c.env, *c.root, rec.console()), c.expected);
    if (std::holds_alternative<int>(c.expected)) {
      // The failure path prints three error lines: the missing file first, and last a line naming
      // the variable and a local address to use.
      ASSERT_EQ(rec.err.size(), 3u);
      EXPECT_EQ(rec.err[0], "未找到前端构建产物：webui/dist/index.html");
      EXPECT_NE(rec.err[2].find("VANTOR_WEBVIEW_DEV_SERVER_URL"), std::string::npos);
      EXPECT_NE(rec.err[2].find("127.0.0.1"), std::string::npos);
    } else {
      EXPECT_TRUE(rec.err.empty());
    }
    // Nothing goes to standard output in any case.
    EXPECT_TRUE(rec.out.empty());
  }
}

// Windows calls with switchable availability; records every call.
class FakeWindowsShell : public WindowsShellApi {
 public:
  // Value that create_mutex reports. 183 makes another_instance_running see a running copy; 0 and
  // 5 do not.
  std::uint32_t last_error = 0;
  // Handle that find_window returns; nullopt means no window has that title.
  std::optional<std::uintptr_t> window;
  // Per DPI call: true or false is that call's own result, while nullopt means the function is
  // missing.
  std::map<std::string, std::optional<bool>> dpi = {
      {"context", true}, {"awareness", true}, {"aware", true}};
  bool metrics_throw = false;
  std::vector<std::string> calls;

  std::uint32_t create_mutex(const std::string& name) override {
    calls.push_back("mutex " + name);
    return last_error;
  }
  std::optional<std::uintptr_t> find_window(const std::string& title) override {
    calls.push_back("find " + title);
    return window;
  }
  void show_window(std::uintptr_t w, int cmd) override {
    calls.push_back("show " + std::to_string(w) + " " + std::to_string(cmd));
  }
  void set_foreground_window(std::uintptr_t w) override {
    calls.push_back("foreground " + std::to_string(w));
  }
  std::optional<bool> set_process_dpi_awareness_context(std::intptr_t c) override {
    calls.push_back("context " + std::to_string(c));
    return dpi["context"];
  }
  std::optional<bool> set_process_dpi_awareness(int a) override {
    calls.push_back("awareness " + std::to_string(a));
    return dpi["awareness"];
  }
  std::optional<bool> set_process_dpi_aware() override {
    calls.push_back("aware");
    return dpi["aware"];
  }
  int get_system_metrics(int index) override {
    if (metrics_throw) throw std::runtime_error("no metrics");
    // Index 0 gives the width and any other index the height, so a working call yields 2560x1440.
    return index == 0 ? 2560 : 1440;
  }
};

TEST(ScreenSize, WindowsFallsBackOnlyWhenADpiFunctionIsMissing) {
  struct Case {
    std::optional<bool> context, awareness, aware;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, true, {"context -4"}},
      {false, true, true, {"context -4"}},  // a reported failure is no reason to fall back
      {std::nullopt, false, true, {"context -4", "awareness 2"}},
      {std::nullopt, std::nullopt, true, {"context -4", "awareness 2", "aware"}},
      {std::nullopt, std::nullopt, std::nullopt, {"context -4", "awareness 2", "aware"}},
  };
  // Fallback goes from context (-4) to awareness (2) to aware, and stops at the first function
  // that exists, whatever it reports. The screen size is read in every case.
  for (const auto& c : cases) {
    FakeWindowsShell win;
    win.dpi = {{"context", c.context}, {"awareness", c.awareness}, {"aware", c.aware}};
    EXPECT_EQ(get_primary_screen_size(Os::Windows, &win, nullptr), std::make_pair(2560, 1440));
    EXPECT_EQ(win.calls, c.calls);
  }
  FakeWindowsShell broken;
  broken.metrics_throw = true;
  // A throwing metrics call gives (0, 0), the same result as an unknown screen.
  EXPECT_EQ(get_primary_screen_size(Os::Windows, &broken, nullptr), std::make_pair(0, 0));
}

class FakeDisplay : public MacDisplayApi {
 public:
  std::uint32_t main_display_id() override { return 7; }
  // Only display 7 has a size, so getting 3024x1964 shows the main display's id was used.
  std::int64_t display_pixels_wide(std::uint32_t d) override { return d == 7 ? 3024 : 0; }
  std::int64_t display_pixels_high(std::uint32_t d) override { return d == 7 ? 1964 : 0; }
};

TEST(ScreenSize, MacUsesTheMainDisplayAndOtherSystemsKnowNothing) {
  FakeDisplay display;
  FakeWindowsShell win;
  EXPECT_EQ(get_primary_screen_size(Os::MacOS, &win, &display), std::make_pair(3024, 1964));
  EXPECT_EQ(get_primary_screen_size(Os::Other, &win, &display), std::make_pair(0, 0));
  // Neither the Mac path nor the other-system path touches the Windows shell.
  EXPECT_TRUE(win.calls.empty());
}

TEST(SingleInstance, SecondCopyRestoresTheFirstWindowIfThereIsOne) {
  struct Case {
    std::uint32_t last_error;
    std::optional<std::uintptr_t> window;
    bool running;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 77, false, {"mutex Global\\VantorDesktopActivity_SingleInstance"}},
      {5, 77, false, {"mutex Global\\VantorDesktopActivity_SingleInstance"}},
      {183,
       77,
       true,
       {"mutex Global\\VantorDesktopActivity_SingleInstance", "find NorvaneAI日报助手", "show 77 9",
        "foreground 77"}},
      {183,
       std::nullopt,
       true,
       {"mutex Global\\VantorDesktopActivity_SingleInstance", "find NorvaneAI日报助手"}},
  };
  for (const auto& c : cases) {
    FakeWindowsShell win;
    win.last_error = c.last_error;
    win.window = c.window;
    // 183 means running. The window with the program's title, if found, is then shown with command
    // 9 and brought to the front. Without a window the copy still reports running.
    EXPECT_EQ(another_instance_running(win), c.running);
    EXPECT_EQ(win.calls, c.calls);
  }
}

// Backend that logs each lifecycle call, its own destruction included. It locks before logging
// because activation can reach show_window from another thread.
class FakeBackend : public DesktopBackend {
 public:
  explicit FakeBackend(std::vector<std::string>& events) : events_(events) {}
  ~FakeBackend() override { log("backend destroyed"); }
  // Operation names that has_operation denies.
  std::set<std::string> missing;
  // Answer of handle_window_closing; false keeps the window rather than closing it.
  bool closing_answer = false;

  void start_background() override { log("start_background"); }
  void shutdown() override { log("shutdown"); }
  Json dispatch(const std::string& method, const Json& args) override {
    return Json{{"method", method}, {"args", args}};
  }
  bool has_operation(std::string_view name) const override {
    return !missing.count(std::string(name));
  }
  void set_window(DesktopWindow* w) override { log(w ? "set_window" : "set_window null"); }
  void set_tray(DesktopTray* t) override { log(t ? "set_tray" : "set_tray null"); }
  bool handle_window_closing() override {
    log("handle_window_closing");
    return closing_answer;
  }
  void allow_window_close() override { log("allow_window_close"); }
  void show_window() override { log("show_window"); }
  void quit_app() override { log("quit_app"); }
  void queue_status(const std::string& line) override { log("status " + line); }

 private:
  void log(const std::string& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
  }
  std::mutex mu_;
  std::vector<std::string>& events_;
};

class NullWindow : public DesktopWindow {
 public:
  void show() override {}
  void hide() override {}
  void restore() override {}
  void destroy() override {}
  void evaluate_js(const std::string&) override {}
  void hide_later(std::chrono::milliseconds) override {}
  std::optional<std::string> save_file_dialog(const std::string&) override { return {}; }
};

// Webview that records creation and loop calls and keeps the setup, bridge and closing handler it
// is given. Its run() calls during_loop and then returns loop_end.
class FakeWebview : public WebviewFacility {
 public:
  explicit FakeWebview(std::vector<std::string>& events) : events_(events) {}
  std::optional<std::string> error;
  // Interrupted instead of the default makes the app print its stop line.
  LoopEnd loop_end = LoopEnd::WindowDestroyed;
  WindowSetup setup;
  ScriptBridge* bridge = nullptr;
  std::function<bool()> closing;
  std::function<void()> during_loop;

  std::optional<std::string> load_error() override { return error; }
  DesktopWindow& create_window(const WindowSetup& s, ScriptBridge& b) override {
    events_.push_back("create_window");
    setup = s;
    bridge = &b;
    return window_;
  }
  void set_closing_handler(std::function<bool()> h) override {
    events_.push_back("set_closing_handler");
    closing = std::move(h);
  }
  LoopEnd run() override {
    events_.push_back("run");
    if (during_loop) during_loop();
    return loop_end;
  }
  std::pair<int, int> work_area_at_pointer() override { return work_area; }
  // Work area reported under the pointer. {0, 0} means unknown, which leads to the default size.
  std::pair<int, int> work_area{0, 0};

 private:
  std::vector<std::string>& events_;
  NullWindow window_;
};

class FakeTrayFacility : public TrayIconFacility {
 public:
  explicit FakeTrayFacility(std::vector<std::string>& events) : events_(events) {}
  std::string name() const override { return "fake-tray"; }
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  std::unique_ptr<TrayIcon> start(TrayIconSetup) override {
    struct Icon : TrayIcon {
      explicit Icon(std::vector<std::string>& e) : events(e) {}
      // Logs only the first stop, so a repeated stop cannot add a second event.
      void stop() override {
        if (!stopped) events.push_back("tray stop");
        stopped = true;
      }
      std::vector<std::string>& events;
      bool stopped = false;
    };
    events_.push_back("tray start");
    return std::make_unique<Icon>(events_);
  }

 private:
  std::vector<std::string>& events_;
};

// Default parts for run_desktop_app: a temp root with a built index, fakes for the webview and
// tray, and step callbacks that log. refresh_autostart throws, to show that its failure does not
// stop start-up.
struct AppFixture {
  Recorded rec;
  test::TempDir root;
  FakeWebview webview{rec.events};
  FakeTrayFacility tray_facility{rec.events};
  FakeBackend* backend = nullptr;
  std::set<std::string> missing;
  DesktopAppParts parts;

  explicit AppFixture(Os os = Os::Other) {
    write_text_file(root / "webui/dist/index.html", "<html>");
    parts.os = os;
    parts.console = rec.console();
    parts.program_root = root.path();
    parts.webview = &webview;
    parts.install_stderr_filter = [this] { rec.events.push_back("stderr filter"); };
    parts.ensure_log_dir = [this] { rec.events.push_back("ensure_log_dir"); };
    parts.refresh_autostart = [this] {
      rec.events.push_back("refresh_autostart");
      throw std::runtime_error("registry broken");
    };
    // Keeps the created backend reachable. missing is copied at creation, so tests set it before
    // running.
    parts.create_backend = [this]() -> std::unique_ptr<DesktopBackend> {
      rec.events.push_back("create_backend");
      auto b = std::make_unique<FakeBackend>(rec.events);
      b->missing = missing;
      backend = b.get();
      return b;
    };
    parts.create_tray = [this](DesktopBackend& api) {
      return std::make_unique<DesktopTray>(api, Os::Other, root / "assets", &tray_facility);
    };
    // Only logs, so run_desktop_app goes on to return and the test can see what followed exit_now.
    parts.exit_now = [this](int status) {
      rec.events.push_back("exit_now " + std::to_string(status));
    };
  }
};

TEST(StartUp, RunsTheStepsInOrderAndShutsDownAfterAnInterrupt) {
  AppFixture app;
  app.webview.loop_end = LoopEnd::Interrupted;
  app.webview.during_loop = [&app] {
    // The page reaches table operations and the further ones, not host-side ones.
    ASSERT_NE(app.webview.bridge, nullptr);
    EXPECT_TRUE(app.webview.bridge->is_exposed("get_log_day"));
    EXPECT_TRUE(app.webview.bridge->is_exposed("save_pdf_to_path"));
    EXPECT_TRUE(app.webview.bridge->is_exposed("open_logs_view"));
    EXPECT_TRUE(app.webview.bridge->is_exposed("request_screen_recording"));
    EXPECT_FALSE(app.webview.bridge->is_exposed("set_window"));
    EXPECT_FALSE(app.webview.closing());  // the backend answers: hide instead of close
  };
  EXPECT_EQ(run_desktop_app(app.parts), 0);

  // Order: filter, log folder, autostart, backend and its background work, window, closing
  // handler, tray, loop. handle_window_closing comes from the call in during_loop. After the
  // interrupt the tray stops before the backend shuts down, and the backend drops its window and
  // tray before it is destroyed.
  const std::vector<std::string> expected_events = {"stderr filter",
                                                    "ensure_log_dir",
                                                    "refresh_autostart",
                                                    "create_backend",
                                                    "start_background",
                                                    "create_window",
                                                    "set_window",
                                                    "set_closing_handler",
                                                    "set_tray",
                                                    "tray start",
                                                    "run",
                                                    "handle_window_closing",
                                                    "tray stop",
                                                    "shutdown",
                                                    "set_window null",
                                                    "set_tray null",
                                                    "backend destroyed"};
  EXPECT_EQ(app.rec.events, expected_events);

  EXPECT_EQ(app.webview.setup.title, "NorvaneAI日报助手");
  EXPECT_EQ(app.webview.setup.url, "webui/dist/index.html");
  // Other systems have no screen size, so the 1320x860 default applies, with 800x500 as the
  // minimum.
  EXPECT_EQ(app.webview.setup.width, 1320);
  EXPECT_EQ(app.webview.setup.height, 860);
  EXPECT_EQ(app.webview.setup.min_width, 800);
  EXPECT_EQ(app.webview.setup.min_height, 500);

  const auto& out = app.rec.out;
  // Seven lines: the other-system notice, the default-size line, the count of 37 methods, the
  // start line with the front end, the method list, a blank line and, after the interrupt, the
  // stop line.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0].rfind("当前平台未做完整托盘/多屏适配： ", 0), 0u);
  EXPECT_EQ(out[1], "无法检测屏幕分辨率，使用默认窗口大小 1320x860");
  EXPECT_EQ(out[2], "已向 WebView 注册 37 个 DesktopWebApi 方法");
  EXPECT_EQ(out[3], "NorvaneAI日报助手 WebView 桌面窗口已启动，前端入口：webui/dist/index.html");
  EXPECT_NE(out[4].find(describe_desktop_api_methods()), std::string::npos);
  EXPECT_EQ(out[5], "");
  EXPECT_EQ(out[6], "正在停止服务...");
}

TEST(StartUp, LinuxSizesTheWindowToTheWorkAreaUnderThePointer) {
  struct Case {
    std::pair<int, int> work_area;
    int width, height;
    const char* line;
  } cases[] = {
      {{1366, 740}, 1229, 666, "检测到屏幕分辨率 1366x740，设置窗口大小为 1229x666"},
      {{2560, 1400}, 1792, 979, "检测到屏幕分辨率 2560x1400，设置窗口大小为 1792x979"},
      {{0, 0}, 1320, 860, "无法检测屏幕分辨率，使用默认窗口大小 1320x860"},
  };
  for (const auto& c : cases) {
    AppFixture app(Os::Linux);
    app.webview.work_area = c.work_area;
    // Linux scales the work area like a screen. 1366x740 × 0.9 gives 1229x666, and 2560x1400 × 0.7
    // gives 1792x979 after truncation.
    EXPECT_EQ(run_desktop_app(app.parts), 0);
    EXPECT_EQ(app.webview.setup.width, c.width);
    EXPECT_EQ(app.webview.setup.height, c.height);
    const auto& out = app.rec.out;
    ASSERT_FALSE(out.empty());
    // Linux has its own tray and monitors: no "other system" notice.
    EXPECT_EQ(out[0], c.line);
  }
}

class FakeSingleInstance : public SingleInstance {
 public:
  // Keeps the activation callback and returns the preset answer.
  InstanceClaim claim(std::function<void()> on_activate) override {
    activate = std::move(on_activate);
    return answer;
  }
  std::string mechanism() const override { return "fake"; }
  InstanceClaim answer = InstanceClaim::First;
  std::function<void()> activate;
};

TEST(StartUp, TheSystemsClaimRunsOneCopyAndALaterStartShowsTheWindow) {
  // Linux's claim calls back on the main loop; the packaged Windows program's on a hidden
  // window's own thread. With a claim, the Windows shell's mutex and title search are unused.
  for (Os os : {Os::Linux, Os::Windows}) {
    SCOPED_TRACE(static_cast<int>(os));
    {  // a copy already runs: it was asked to show its window; this one ends at once
      AppFixture app(os);
      FakeWindowsShell shell;
      app.parts.windows = &shell;
      app.parts.packaged = true;
      FakeSingleInstance instance;
      instance.answer = InstanceClaim::AlreadyRunning;
      app.parts.single_instance = &instance;
      EXPECT_EQ(run_desktop_app(app.parts), 0);
      // An already running copy returns 0 before any step runs: it prints only kAlreadyRunningLine
      // and never uses the Windows shell.
      EXPECT_TRUE(app.rec.events.empty());
      EXPECT_EQ(app.rec.out, std::vector<std::string>{kAlreadyRunningLine});
      EXPECT_TRUE(shell.calls.empty());
    }
    // Unknown leads to a normal start, the same as First.
    for (InstanceClaim answer : {InstanceClaim::First, InstanceClaim::Unknown}) {
      AppFixture app(os);
      FakeWindowsShell shell;
      app.parts.windows = &shell;
      app.parts.packaged = true;
      FakeSingleInstance instance;
      instance.answer = answer;
      app.parts.single_instance = &instance;
      app.webview.during_loop = [&] {
        ASSERT_TRUE(instance.activate);
        if (os == Os::Windows) {
          // Calling from a joined thread checks that activation from outside the loop's thread
          // still reaches show_window.
          std::thread([&] { instance.activate(); }).join();  // a later copy started
        } else {
          instance.activate();
        }
      };
      EXPECT_EQ(run_desktop_app(app.parts), 0);
      EXPECT_EQ(std::count(app.rec.events.begin(), app.rec.events.end(), "show_window"), 1);
      // After the loop the activation has nothing to show, so the count stays at one.
      instance.activate();  // after the loop: nothing left to show, nothing breaks
      EXPECT_EQ(std::count(app.rec.events.begin(), app.rec.events.end(), "show_window"), 1);
      // With a claim, the Windows mutex is never created, even when packaged.
      EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(),
                           "mutex Global\\VantorDesktopActivity_SingleInstance"),
                0);
    }
  }
}

TEST(StartUp, MissingOperationIsReportedAndTheOthersRegistered) {
  AppFixture app;
  // Set before the run; the fixture copies it into the backend when the backend is created.
  app.missing = {"get_log_entry"};
  app.webview.during_loop = [&app] {
    EXPECT_FALSE(app.webview.bridge->is_exposed("get_log_entry"));
    EXPECT_TRUE(app.webview.bridge->is_exposed("get_log_day"));
  };
  EXPECT_EQ(run_desktop_app(app.parts), 0);
  const auto& out = app.rec.out;
  EXPECT_NE(std::find_if(out.begin(), out.end(),
                         [](const std::string& l) {
                           return l.rfind("手动暴露方法 get_log_entry 失败: ", 0) == 0;
                         }),
            out.end());
  // 36 of the 37 methods get registered, and the failure line names the missing one.
  EXPECT_NE(std::find(out.begin(), out.end(), "已向 WebView 注册 36 个 DesktopWebApi 方法"),
            out.end());
  // The window was destroyed, not interrupted: no stop line.
  EXPECT_EQ(std::count(out.begin(), out.end(), "正在停止服务..."), 0);
}

TEST(StartUp, EarlyEndsHappenAtTheirStep) {
  {  // no webview: two lines, before anything exists
    AppFixture app;
    app.webview.error = "GtkInitError: 无法连接图形显示（DISPLAY=未设置）";
    // A webview load error ends with status 1 after only the stderr filter step; the second of
    // three lines carries the error text.
    EXPECT_EQ(run_desktop_app(app.parts), 1);
    EXPECT_EQ(app.rec.events, std::vector<std::string>{"stderr filter"});
    ASSERT_EQ(app.rec.out.size(), 3u);
    EXPECT_NE(app.rec.out[1].find("GtkInitError: 无法连接图形显示"), std::string::npos);
  }
  {  // no built front end: the recorder already runs and is not shut down
    AppFixture app;
    fs::remove(app.root / "webui/dist/index.html");
    // Index removed: the backend is already running, exit_now(1) is called, and the backend is
    // then destroyed without a shutdown.
    EXPECT_EQ(run_desktop_app(app.parts), 1);
    const std::vector<std::string> expected = {
        "stderr filter",    "ensure_log_dir", "refresh_autostart", "create_backend",
        "start_background", "exit_now 1",     "backend destroyed"};
    EXPECT_EQ(app.rec.events, expected);
    EXPECT_EQ(app.rec.err.size(), 3u);
  }
  {  // second packaged copy on Windows: restores the first, prints nothing
    AppFixture app(Os::Windows);
    FakeWindowsShell win;
    win.last_error = 183;
    win.window = 5;
    app.parts.windows = &win;
    app.parts.packaged = true;
    // Packaged Windows with last error 183 and a window: returns 0 silently and runs no step.
    EXPECT_EQ(run_desktop_app(app.parts), 0);
    EXPECT_TRUE(app.rec.out.empty());
    EXPECT_TRUE(app.rec.events.empty());
  }
  {  // development layout on Windows: no guard; the screen size is known
    AppFixture app(Os::Windows);
    FakeWindowsShell win;
    win.last_error = 183;
    app.parts.windows = &win;
    // When not packaged the guard is skipped despite 183, and the 2560x1440 screen gives
    // 1792x1007.
    EXPECT_EQ(run_desktop_app(app.parts), 0);
    EXPECT_EQ(app.rec.out.at(0), "检测到屏幕分辨率 2560x1440，设置窗口大小为 1792x1007");
    EXPECT_EQ(app.webview.setup.width, 1792);
  }
}

}  // namespace
}  // namespace kestrel
