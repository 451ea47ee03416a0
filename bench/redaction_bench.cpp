// The privacy step's cost per capture tick on a 1920x1080 Xvfb desktop under openbox with
// 50 windows open (a few of them hidden by the default rules), against the same tick
// without it: the window list read over X, the rules matched, the rectangles worked out
// and painted. The tick itself is grab plus PNG encoding, as in capture_bench.
//
//   redaction_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/window_redaction.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/linux/x11_window_list.h"
#include "support/own_xvfb.h"
#include "support/temp_dir.h"
#include "support/x11_desktop.h"

using namespace kestrel;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kWindows = 50;

struct Bench {
  test::OwnXvfb xvfb{kWidth, kHeight};
  std::optional<test::OwnOpenbox> wm;
  std::optional<test::Desktop> desktop;
  test::TempDir dir;
  std::optional<PrivacyRules> rules;
  std::unique_ptr<WindowList> windows;
  std::unique_ptr<MonitorLayout> layout;
  std::unique_ptr<ScreenGrabber> grabber;
  std::optional<WindowRedaction> redaction;
  std::optional<ScreenCapture> with, without;
  bool ready = false;

  Bench() {
    if (xvfb.display().empty()) return;
    wm.emplace(xvfb.display());
    desktop.emplace(xvfb.display(), 0x336699);
    rules.emplace(dir / "privacy_rules.json");  // the defaults
    windows = make_x11_window_list(xvfb.display());
    layout = make_x11_monitor_layout(xvfb.display());
    grabber = make_x11_screen_grabber(xvfb.display());
    // Wait for openbox to own the desktop, then open overlapping windows; every tenth
    // is a private browser window or a password manager.
    for (int i = 0; i < 200; ++i) {
      try {
        windows->windows();
        break;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    for (int i = 0; i < kWindows; ++i) {
      const bool hidden = i % 10 == 3;
      const char* title = hidden ? (i % 20 == 3 ? "新标签页（无痕）" : "Vault") : "文档 - 编辑器";
      const char* cls = hidden && i % 20 != 3 ? "KeePassXC" : "Editor";
      desktop->open({(i * 97) % (kWidth - 500), (i * 61) % (kHeight - 400), 500, 400,
                     static_cast<uint32_t>(0x010203 * i), "app", cls, title, i % 2 == 0});
    }
    for (int i = 0; i < 400; ++i) {
      size_t shown = 0;
      for (const auto& w : windows->windows()) shown += w.visible;
      if (shown == kWindows) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    redaction.emplace(windows.get(), *rules);
    with.emplace(Os::Linux,
                 CaptureFacilities{
                     .grabber = grabber.get(), .layout = layout.get(), .redaction = &*redaction});
    without.emplace(Os::Linux, CaptureFacilities{.grabber = grabber.get(), .layout = layout.get()});
    ready = wm->started() && windows->windows().size() == kWindows;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_TickWithoutRedaction(benchmark::State& state) {
  if (!bench().ready) return state.SkipWithError("Xvfb or openbox did not start");
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench().without->capture_selected_monitor_images(std::nullopt));
  }
}

void BM_TickWithRedaction(benchmark::State& state) {
  if (!bench().ready) return state.SkipWithError("Xvfb or openbox did not start");
  int regions = 0;
  for (auto _ : state) {
    auto images = bench().with->capture_selected_monitor_images(std::nullopt);
    regions = images.empty() ? -1 : images[0].redacted_regions().value_or(-1);
    benchmark::DoNotOptimize(images);
  }
  state.counters["redacted_regions"] = regions;
}

// The step alone: the window list read and matched, the plan made and painted.
void BM_RedactionStepOnly(benchmark::State& state) {
  if (!bench().ready) return state.SkipWithError("Xvfb or openbox did not start");
  RgbImage frame;
  frame.resize(kWidth, kHeight);
  for (auto _ : state) {
    const RedactionSnapshot snap = bench().redaction->snapshot();
    const MonitorRedaction plan = plan_monitor_redaction(snap.areas, {0, 0, kWidth, kHeight});
    paint_redaction(frame, plan);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

// The window list read alone (50 windows, one round trip for all of their properties).
void BM_WindowListRead(benchmark::State& state) {
  if (!bench().ready) return state.SkipWithError("Xvfb or openbox did not start");
  for (auto _ : state) benchmark::DoNotOptimize(bench().windows->windows());
}

BENCHMARK(BM_TickWithoutRedaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TickWithRedaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedactionStepOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowListRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
