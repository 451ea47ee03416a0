// What the recorder costs the machine: CPU and memory of the whole process while it waits
// between ticks, and over 1,000 ticks carried through capture, analysis and upload.
// The screen, model and cloud are in-memory stand-ins, so the figures are the recorder's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "kestrel/controllers/web_recorder/web_recorder_app.h"

namespace kestrel {
namespace {

class BenchCloud : public RecorderCloud {
 public:
  bool is_logged_in() const override { return true; }
  std::optional<std::string> last_settings_error() const override { return std::nullopt; }
  Json get_user_logs(const std::string&, const std::string&, int, int) override {
    return Json{{"success", true}, {"data", Json::array()}};
  }
  Json save_idle_stats(const std::string&, long long, long long, const Json&) override {
    return Json{{"success", true}};
  }
  Json get_work_summary(const std::string&) override { return Json{{"success", true}}; }
  Json save_work_summary(const Json&) override { return Json{{"success", true}}; }
  Json report_device_status(const std::string&, const Json&) override {
    return Json{{"success", true}};
  }
  bool write_activity_json(const ActivityUpload& record) override {
    std::lock_guard g(mu);
    ++uploads;
    last_size = record.analysis ? record.analysis->size() : 0;
    return true;
  }
  size_t upload_count() {
    std::lock_guard g(mu);
    return uploads;
  }
  std::mutex mu;
  size_t uploads = 0;
  size_t last_size = 0;
};

class BenchSettings : public RecorderSettings {
 public:
  Json load_global_settings(bool) override {
    return Json{{"interval_sec", 10}, {"mouse_idle_cycles", 500}, {"analysis_prompt", "描述屏幕"}};
  }
  long long load_interval_sec() override { return 10; }
  long long load_mouse_idle_cycles() override { return 500; }
  std::optional<std::vector<long long>> load_selected_monitor_indices() override {
    return std::nullopt;
  }
  std::string load_prompt() override { return "描述屏幕"; }
  std::string load_ark_model() override { return "doubao-seed-2-0-mini-260215"; }
  std::string load_ark_api_key() override { return "bench-key"; }
};

// Two monitors with 200 KB "PNG" payloads each, so that images really travel through
// the queue and get encoded as data URLs.
class BenchScreen : public ScreenSource {
 public:
  std::pair<int, int> get_cursor_pos() override { return {static_cast<int>(++moves % 1920), 5}; }
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>&) override {
    return {CapturedMonitorImage(std::string(200 * 1024, 'p'), 0, 1920, 1080, true, ""),
            CapturedMonitorImage(std::string(200 * 1024, 'q'), 1, 1920, 1080, false, "")};
  }
  std::atomic<long> moves{0};
};

class BenchVision : public VisionClient {
 public:
  ModelCallResult call_ark_analyze(const std::vector<std::string>& urls, const std::string&,
                                   const std::string&, const std::vector<std::string>&,
                                   const std::string&) override {
    ModelCallResult r;
    r.http_status = 200;
    r.response = Json{{"output_text", "用户在编辑文档，共 " + std::to_string(urls.size()) + " 屏"}};
    return r;
  }
  ModelCallResult call_ark_analyze_text(const std::string&, const std::string&,
                                        const std::string&) override {
    return call_ark_analyze({}, "", "", {}, "");
  }
};

class NoRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>&, std::string*) override { return true; }
};

long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Bench {
  explicit Bench(Clock& clock) : dir(std::filesystem::temp_directory_path() / "recorder_bench") {
    std::filesystem::create_directories(dir);
    AppPaths paths;
    paths.data_dir = dir;
    paths.log_dir = dir / "log";
    app = std::make_unique<WebRecorderApp>(RecorderDeps{clock, cloud, settings, screen, vision,
                                                        runner, paths, Os::Other,
                                                        KeyListenerPlatform{Os::Other}, {},
                                                        KESTREL_VERSION});
  }
  ~Bench() {
    app->shutdown();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  BenchCloud cloud;
  BenchSettings settings;
  BenchScreen screen;
  BenchVision vision;
  NoRunner runner;
  std::unique_ptr<WebRecorderApp> app;
};

// 1,000 scheduled ticks through the scheduler's submission path, each carried to its
// upload; memory is compared between tick 100 (pools and caches warm) and tick 1,000.
void BM_ThousandTicks(benchmark::State& state) {
  long rss_at_100 = 0, rss_at_1000 = 0;
  for (auto _ : state) {
    FakeClock clock;
    Bench b(clock);
    for (int i = 1; i <= 1000; ++i) {
      b.app->_submit_capture_tick(false, "schedule");
      while (b.cloud.upload_count() < static_cast<size_t>(i)) std::this_thread::yield();
      if (i == 100) rss_at_100 = rss_kb();
    }
    rss_at_1000 = rss_kb();
  }
  state.counters["ticks"] = 1000;
  state.counters["rss_kb_tick100"] = static_cast<double>(rss_at_100);
  state.counters["rss_kb_tick1000"] = static_cast<double>(rss_at_1000);
  state.counters["rss_growth_kb"] = static_cast<double>(rss_at_1000 - rss_at_100);
}
BENCHMARK(BM_ThousandTicks)->Unit(benchmark::kMillisecond)->Iterations(1);

// The recorder started in full (scheduler, idle flush, summary, device status, settings
// fetch) on the real clock, waiting for its next tick: the process's CPU use per second.
void BM_IdleBetweenTicks(benchmark::State& state) {
  Bench b(SystemClock::instance());
  b.app->start_background();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // first tick done
  for (auto _ : state) {
    double cpu0 = process_cpu_seconds();
    long rss0 = rss_kb();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_seconds() - cpu0;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["rss_kb"] = static_cast<double>(rss_kb());
    state.counters["rss_growth_kb"] = static_cast<double>(rss_kb() - rss0);
  }
}
BENCHMARK(BM_IdleBetweenTicks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
