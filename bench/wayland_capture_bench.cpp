// The capture of two monitors (1280x720 and 1024x768, each one colour) on Wayland against
// X11 at the same resolution: per tick, the CPU time of the whole process (the PipeWire
// thread that keeps every stream's latest frame included) and the memory it holds.
//
//   Wayland: the test session of tests/wayland/wayland_stack.py (headless sway, the
//   ScreenCast portal, PipeWire), started here and stopped by its PID; skipped when it
//   cannot start (packages missing, no permission).
//   X11: an Xvfb of 2304x768 with the two monitors defined by xrandr --setmonitor.
//
//   wayland_capture_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/native/linux/wayland_monitors.h"
#include "kestrel/native/linux/wayland_screen_cast.h"
#include "kestrel/native/linux/wayland_screencast_portal.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/process_runner.h"
#include "support/own_xvfb.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

double process_cpu_ms() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// The ticks are minutes apart: what the process spends between them matters as much as
// the tick itself. Measured over one second of waiting, per second.
void report(benchmark::State& state, const std::vector<CapturedMonitorImage>& last) {
  const double before = process_cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  state.counters["idle_cpu_ms_per_s"] = process_cpu_ms() - before;
  state.counters["rss_MiB"] = static_cast<double>(rss_kib()) / 1024.0;
  state.counters["images"] = static_cast<double>(last.size());
}

// The Python test session, held for the benchmark's life; its variables become ours.
class WaylandSession {
 public:
  WaylandSession() {
    const fs::path script = fs::path(KESTREL_SOURCE_ROOT) / "tests/wayland/wayland_stack.py";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), "--hold", nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* text = fdopen(out[0], "r");
    char line[4096];
    while (text && std::fgets(line, sizeof line, text)) {
      std::string l = line;
      if (l.rfind("export ", 0) == 0) {
        const auto eq = l.find('=');
        std::string value = l.substr(eq + 2);
        value = value.substr(0, value.rfind('\''));
        setenv(l.substr(7, eq - 7).c_str(), value.c_str(), 1);
      }
      if (l.rfind("# logs", 0) == 0) {
        ready_ = true;
        break;
      }
    }
    if (text) fclose(text);
  }
  ~WaylandSession() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

void BM_PipeWireTwoMonitorTick(benchmark::State& state) {
  WaylandSession session;
  if (!session.ready()) {
    state.SkipWithError("the Wayland test session could not start");
    return;
  }
  const fs::path tokens = fs::temp_directory_path() / ("wlcap-bench-" + std::to_string(getpid()));
  auto cast = std::make_unique<WaylandScreenCast>(
      make_wayland_monitor_layout(), make_gdbus_cast_portal(), WaylandScreenCastOptions{tokens});
  cast->request_grant();
  cast->wait_idle();
  if (cast->state().grant != ScreenCastGrant::Granted) {
    state.SkipWithError(("no screen cast: " + cast->state().detail).c_str());
    return;
  }
  ScreenCapture capture(Os::Linux, {.grabber = cast.get(), .layout = cast.get()});
  std::vector<CapturedMonitorImage> shots;
  for (auto _ : state) shots = capture.capture_selected_monitor_images(std::nullopt);
  report(state, shots);
  cast.reset();
  fs::remove(tokens);
}

void BM_X11TwoMonitorTick(benchmark::State& state) {
  test::OwnXvfb xvfb(2304, 768);
  if (xvfb.display().empty()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  auto runner = make_posix_process_runner();
  for (const auto& monitor :
       std::vector<std::vector<std::string>>{{"LEFT", "1280/340x720/190+0+0", "screen"},
                                             {"RIGHT", "1024/270x768/200+1280+0", "none"}}) {
    std::vector<std::string> argv = {"xrandr", "-display", xvfb.display(), "--setmonitor"};
    argv.insert(argv.end(), monitor.begin(), monitor.end());
    if (runner->run(argv, std::chrono::seconds(30)).exit_code != 0) {
      state.SkipWithError("xrandr --setmonitor failed");
      return;
    }
  }
  // The two colours of the Wayland session's outputs.
  xcb_connection_t* conn = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  for (auto [colour, x, w, h] :
       {std::tuple{0xd03020u, 0, 1280, 720}, {0x2060c0u, 1280, 1024, 768}}) {
    xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, screen->root, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t rect{static_cast<int16_t>(x), 0, static_cast<uint16_t>(w),
                         static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(conn, screen->root, gc, 1, &rect);
  }
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  xcb_disconnect(conn);

  auto grabber = make_x11_screen_grabber(xvfb.display());
  auto layout = make_x11_monitor_layout(xvfb.display());
  ScreenCapture capture(Os::Linux, {.grabber = grabber.get(), .layout = layout.get()});
  std::vector<CapturedMonitorImage> shots;
  for (auto _ : state) shots = capture.capture_selected_monitor_images(std::nullopt);
  report(state, shots);
}

}  // namespace

BENCHMARK(BM_X11TwoMonitorTick)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PipeWireTwoMonitorTick)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
