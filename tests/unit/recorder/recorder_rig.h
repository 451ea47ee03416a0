#pragma once
// A recorder wired to fakes and a fake clock standing at a known local time.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/controllers/web_recorder/web_recorder_app.h"
#include "support/recorder_fakes.h"
#include "support/temp_dir.h"

namespace kestrel::test {

struct RecorderRig {
  explicit RecorderRig(Clock::WallTime start = local_time(2026, 3, 2, 9, 20, 0)) : clock(start) {}
  ~RecorderRig() {
    screen.open_gate();
    app.reset();
  }

  WebRecorderApp& make(Os os = Os::Other,
                       KeyListenerPlatform keys = {Os::Other, nullptr, nullptr}) {
    AppPaths paths;
    paths.data_dir = dir.path() / "data";
    paths.log_dir = paths.data_dir / "log";
    RecorderDeps deps{clock, cloud, settings, screen,         vision,         runner,
                      paths, os,    keys,     legacy_cleanup, KESTREL_VERSION};
    app = std::make_unique<WebRecorderApp>(std::move(deps));
    return *app;
  }

  // Status lines without their "HH:MM:SS " stamp.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : app->status_messages()) out.push_back(l.size() > 9 ? l.substr(9) : l);
    return out;
  }
  size_t count_line(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : lines()) n += (l == text);
    return n;
  }
  bool wait_line(const std::string& text, size_t times = 1) const {
    return wait_for_condition([&] { return count_line(text) >= times; });
  }
  // Waits until every queued analysis has ended.
  bool drain() const {
    return wait_for_condition([&] { return app->pending_llm_count() == 0; });
  }
  std::filesystem::path buffer_path() const { return dir.path() / "data" / "idle_buffer.json"; }

  FakeClock clock;
  TempDir dir;
  FakeCloud cloud;
  FakeSettings settings;
  FakeScreen screen;
  FakeVision vision;
  FakeProcessRunner runner;
  std::function<void(StatusSink)> legacy_cleanup;
  std::unique_ptr<WebRecorderApp> app;
};

}  // namespace kestrel::test
