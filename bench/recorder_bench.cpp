// What the recorder costs the machine: CPU and memory of the whole process while it waits
// between ticks, over 1,000 ticks carried through capture, analysis and upload, and over
// an hour of ticks while the model stalls on every call.
// The screen, model and cloud are in-memory stand-ins, so the figures are the recorder's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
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
  std::optional<std::string> user_phone() const override { return "13900000001"; }
  DeliveryResult save_activity_record(const std::string&, const Json& record) override {
    std::lock_guard g(mu);
    ++uploads;
    skipped += record.contains("llm_skip_reason");
    last_size = record.value("analysis", Json()).is_string()
                    ? record["analysis"].get_ref<const std::string&>().size()
                    : 0;
    DeliveryResult r;
    r.delivery = Delivery::Accepted;
    r.reply = Json{{"success", true}};
    return r;
  }
  Json get_device_logs(const std::string&, int, int) override {
    return Json{{"success", true}, {"data", Json::array()}, {"pages", 1}};
  }
  size_t upload_count() {
    std::lock_guard g(mu);
    return uploads;
  }
  size_t skipped_count() {
    std::lock_guard g(mu);
    return skipped;
  }
  std::mutex mu;
  size_t uploads = 0;
  size_t skipped = 0;  // records of ticks skipped before their capture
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

// A model that answers only after 120 s on the recorder's clock, as a stalled service
// does before the call's time limit.
class StalledVision : public VisionClient {
 public:
  explicit StalledVision(Clock& clock) : clock_(clock) {}
  ModelCallResult call_ark_analyze(const std::vector<std::string>&, const std::string&,
                                   const std::string&, const std::vector<std::string>&,
                                   const std::string&) override {
    std::unique_lock lock(mu_);
    clock_.wait_for(lock, cv_, std::chrono::seconds(120), [this] { return released_; });
    ModelCallResult r;
    r.error = "Timeout: no data for 120000 ms";
    return r;
  }
  ModelCallResult call_ark_analyze_text(const std::string&, const std::string&,
                                        const std::string&) override {
    return call_ark_analyze({}, "", "", {}, "");
  }
  void release() {
    {
      std::lock_guard g(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Two monitors whose PNGs weigh what real office screens do at 1920x1080 (about 1.5 MB
// each), with bytes that do not compress, so every queued capture really holds them.
class HeavyScreen : public ScreenSource {
 public:
  HeavyScreen() {
    std::mt19937 rng(7);
    for (auto* png : {&a_, &b_}) {
      png->resize(1536 * 1024);
      for (auto& c : *png) c = static_cast<char>(rng());
    }
  }
  std::pair<int, int> get_cursor_pos() override { return {static_cast<int>(++moves % 1920), 5}; }
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>&) override {
    return {CapturedMonitorImage(std::string(a_), 0, 1920, 1080, true, ""),
            CapturedMonitorImage(std::string(b_), 1, 1920, 1080, false, "")};
  }
  std::atomic<long> moves{0};

 private:
  std::string a_, b_;
};

class NoRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>&, std::string*) override { return true; }
};

// The process's peak resident memory so far (VmHWM).
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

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
    app = std::make_unique<WebRecorderApp>(RecorderDeps{clock,
                                                        cloud,
                                                        settings,
                                                        screen,
                                                        vision,
                                                        runner,
                                                        paths,
                                                        Os::Other,
                                                        KeyListenerPlatform{Os::Other},
                                                        {},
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
  double cpu_seconds = 0;
  for (auto _ : state) {
    FakeClock clock;
    Bench b(clock);
    const double cpu0 = process_cpu_seconds();
    for (int i = 1; i <= 1000; ++i) {
      b.app->_submit_capture_tick(false, "schedule");
      // The next timer tick only comes once this one has ended (it would be dropped).
      while (b.cloud.upload_count() < static_cast<size_t>(i) || b.app->capture_task_pending()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (i == 100) rss_at_100 = rss_kb();
    }
    rss_at_1000 = rss_kb();
    cpu_seconds = process_cpu_seconds() - cpu0;
  }
  // Every thread of the process: capture worker, analysis workers, and this one polling.
  state.counters["process_cpu_ms_per_tick"] = cpu_seconds * 1000.0 / 1000;
  state.counters["ticks"] = 1000;
  state.counters["rss_kb_tick100"] = static_cast<double>(rss_at_100);
  state.counters["rss_kb_tick1000"] = static_cast<double>(rss_at_1000);
  state.counters["rss_growth_kb"] = static_cast<double>(rss_at_1000 - rss_at_100);
}
BENCHMARK(BM_ThousandTicks)->Unit(benchmark::kMillisecond)->Iterations(1);

// One simulated hour at a 10 s interval while every model call stalls for 120 s: the four
// analysis workers each take one capture per 120 s, so without a bound the captures
// waiting for them (with their PNGs) would grow by two every 30 s. Peak memory is printed
// every five simulated minutes; it stays flat once eight captures wait.
void BM_StalledModelHour(benchmark::State& state) {
  long peak_at_10min = 0, peak_at_60min = 0;
  long long most_pending = 0;
  size_t skipped = 0;
  for (auto _ : state) {
    FakeClock clock;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "stalled_bench";
    std::filesystem::create_directories(dir);
    AppPaths paths;
    paths.data_dir = dir;
    paths.log_dir = dir / "log";
    BenchCloud cloud;
    BenchSettings settings;
    HeavyScreen screen;
    StalledVision vision(clock);
    NoRunner runner;
    auto app = std::make_unique<WebRecorderApp>(RecorderDeps{clock,
                                                             cloud,
                                                             settings,
                                                             screen,
                                                             vision,
                                                             runner,
                                                             paths,
                                                             Os::Other,
                                                             KeyListenerPlatform{Os::Other},
                                                             {},
                                                             KESTREL_VERSION});
    std::printf("%7s %8s %8s %8s %12s\n", "minute", "waiting", "records", "skipped", "peak_rss_kb");
    for (int second = 10; second <= 3600; second += 10) {
      app->_submit_capture_tick(false, "schedule");
      while (app->capture_task_pending()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      most_pending = std::max(most_pending, app->pending_llm_count());
      // The running analyses wait on the clock: each must be parked before time moves on.
      clock.await_waiters(static_cast<size_t>(std::min<long long>(4, app->pending_llm_count())));
      clock.advance(std::chrono::seconds(10));
      if (second % 300 == 0) {
        std::printf("%7d %8lld %8zu %8zu %12ld\n", second / 60, app->pending_llm_count(),
                    cloud.upload_count(), cloud.skipped_count(), peak_rss_kb());
        std::fflush(stdout);
        if (second == 600) peak_at_10min = peak_rss_kb();
      }
    }
    peak_at_60min = peak_rss_kb();
    skipped = cloud.skipped_count();
    vision.release();
    app->shutdown();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  state.counters["most_waiting"] = static_cast<double>(most_pending);
  state.counters["skipped_ticks"] = static_cast<double>(skipped);
  state.counters["peak_rss_kb_10min"] = static_cast<double>(peak_at_10min);
  state.counters["peak_rss_kb_60min"] = static_cast<double>(peak_at_60min);
  state.counters["peak_growth_kb"] = static_cast<double>(peak_at_60min - peak_at_10min);
}
BENCHMARK(BM_StalledModelHour)->Unit(benchmark::kMillisecond)->Iterations(1);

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
