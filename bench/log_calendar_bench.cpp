// The log calendar of a busy month, read from devcloud over loopback through the desktop
// API as the page reads it: 7,000 rows in January (a month of long days at the default
// interval). Prints the service calls and the wall time of the first view of the month,
// of a second view in the same session (a past month is kept), of the day view of its
// busiest day and of opening that day's oldest record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "devcloud/server.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace {

using kestrel::Json;

constexpr const char* kPhone = "13900000001";
constexpr const char* kDevice = "bench-device";
constexpr int kMonthRows = 7000;
constexpr int kFirstDayRows = 1200;

// Counts the service calls the views make.
class CountingHttp final : public kestrel::HttpClient {
 public:
  explicit CountingHttp(kestrel::HttpClient& inner) : inner_(inner) {}
  kestrel::HttpResponse send(const kestrel::HttpRequest& request) override {
    ++calls;
    return inner_.send(request);
  }
  kestrel::HttpResponse download(const kestrel::HttpRequest& request,
                                 const kestrel::DownloadHandlers& handlers,
                                 size_t chunk_size) override {
    ++calls;
    return inner_.download(request, handlers, chunk_size);
  }
  std::atomic<long long> calls{0};

 private:
  kestrel::HttpClient& inner_;
};

// The parts of the program the log views do not touch.
class IdleRecorder final : public kestrel::RecorderControl {
 public:
  void start_background() override {}
  void shutdown() override {}
  long long success_count() const override { return 0; }
  long long pending_llm_count() const override { return 0; }
  std::vector<std::string> status_messages() const override { return {}; }
  Json work_summary_outcome() const override { return Json::object(); }
  std::optional<std::vector<long long>> selected_monitor_indices() const override {
    return std::nullopt;
  }
  SettingsInEffect settings_in_effect() const override { return {}; }
  void sync_global_settings(bool) override {}
  void start_config_fetch() override {}
  void clear_rebind_alert() override {}
  Json config_status() const override { return Json::object(); }
  Json apply_settings(const Json&) override { return Json::object(); }
  void capture_now() override {}
  void open_log_dir() override {}
  void queue_status(const std::string&) override {}
  std::string submit_report_task(const std::string&, const std::string&,
                                 const std::string&) override {
    return "";
  }
  void submit_work_summary() override {}
  void recover_interrupted_reports() override {}
};
class NoMonitors final : public kestrel::MonitorLister {
 public:
  std::vector<kestrel::MonitorSummary> list_monitors() override { return {}; }
};
class NoStartup final : public kestrel::StartupControl {
 public:
  bool is_supported() override { return false; }
  bool is_enabled() override { return false; }
  void set_enabled(bool) override {}
};
class NoUpdates final : public kestrel::UpdateControl {
 public:
  bool is_version_skipped(const std::string&) override { return false; }
  void save_skip_version(const std::string&) override {}
  void set_update_info(const Json&) override {}
  std::optional<Json> get_update_info() override { return std::nullopt; }
  Json start_download(const Json&) override { return Json::object(); }
  Json get_progress() override { return Json::object(); }
  Json verify_and_install() override { return Json::object(); }
};
class NoReports final : public kestrel::ReportStore {
 public:
  std::optional<Json> get_report_by_id(const std::string&) override { return std::nullopt; }
  bool delete_report(const std::string&) override { return false; }
};
class NoProcesses final : public kestrel::ProcessRunner {
 public:
  kestrel::ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override {
    return {};
  }
  bool spawn_detached(const std::vector<std::string>&, std::string*) override { return false; }
};

kestrel::Clock::WallTime local_time(int y, int mo, int d, int h) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// January 2026: 1,200 rows on the 1st, the rest spread over the other days; each row
// the size of a real record (a paragraph of description and the model's usage).
Json january_rows() {
  std::string analysis;
  for (int k = 0; k < 12; ++k) analysis += "用户正在编辑器中修改代码并运行单元测试，";
  Json rows = Json::array();
  for (int i = 0; i < kMonthRows; ++i) {
    const int day = i < kFirstDayRows ? 1 : 2 + (i - kFirstDayRows) % 30;
    const int second = i < kFirstDayRows ? i * 72 : 8 * 3600 + 10 * ((i - kFirstDayRows) / 30);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-01-%02dT%02d:%02d:%02d.000+08:00", day, second / 3600,
                  second / 60 % 60, second % 60);
    rows.push_back({{"user_phone", kPhone},
                    {"device_id", kDevice},
                    {"recorded_at", stamp},
                    {"model", "doubao-seed-2-0-mini-260215"},
                    {"api_http_status", 200},
                    {"analysis", analysis},
                    {"capture_trigger", "schedule"},
                    {"usage", {{"input_tokens", 1700}, {"output_tokens", 120}}}});
  }
  return rows;
}

struct Bench {
  std::filesystem::path dir;
  std::unique_ptr<devcloud::Server> server;
  std::unique_ptr<kestrel::HttpClient> curl;
  std::unique_ptr<CountingHttp> http;
  kestrel::AppPaths paths;
  std::unique_ptr<kestrel::CloudAPI> cloud;
  kestrel::FakeClock clock{local_time(2026, 3, 2, 9)};
  IdleRecorder recorder;
  NoMonitors monitors;
  NoStartup startup;
  NoUpdates updates;
  NoReports reports;
  NoProcesses processes;
  std::unique_ptr<kestrel::DesktopWebApi> api;
  long long oldest_id = 0;

  Bench() {
    dir = std::filesystem::temp_directory_path() /
          ("log_calendar_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data");
    devcloud::ServerOptions options;
    options.db_path = (dir / "cloud.db").string();
    options.seed = devcloud::parse_seed(
        Json::parse(R"({"users": [{"phone": "13900000001", "name": "压测"}]})"), {});
    server = std::make_unique<devcloud::Server>(std::move(options));
    server->start();
    oldest_id = server->service().import_logs(january_rows()).front();

    paths.program_root = paths.base_dir = dir;
    paths.data_dir = dir / "data";
    paths.log_dir = paths.data_dir / "log";
    paths.config_path = paths.data_dir / "config.json";
    paths.integrations_path = dir / "integrations.json";
    paths.user_config_file = paths.data_dir / "user_config.json";
    paths.device_id_file = paths.data_dir / ".device_id";
    paths.device_seed_file = paths.data_dir / ".device_seed";
    paths.legacy_data_dir = dir / "legacy";
    kestrel::write_json_file(paths.user_config_file, Json{{"phone", kPhone}});
    kestrel::write_text_file(paths.device_id_file, kDevice);

    curl = kestrel::make_curl_http_client();
    http = std::make_unique<CountingHttp>(*curl);
    cloud = std::make_unique<kestrel::CloudAPI>(*http, paths, kestrel::Os::Other,
                                                server->api_base(), kestrel::system_device_facts());
    api = std::make_unique<kestrel::DesktopWebApi>(
        kestrel::DesktopApiDeps{clock, kestrel::Os::Other, *cloud, paths, recorder, monitors,
                                startup, updates, reports, processes, dir / "home", "", ""});
  }
  ~Bench() {
    api.reset();
    cloud.reset();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Runs one view; prints its calls and wall time.
  template <class View>
  Json measure(const char* what, View view) {
    const long long before = http->calls.load();
    const auto start = std::chrono::steady_clock::now();
    Json result = view();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %5lld calls %9.1f ms\n", what, http->calls.load() - before, ms);
    return result;
  }
};

void BM_BusyMonthCalendar(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    Json first = bench.measure("calendar 2026-01 (7,000 rows), first view",
                               [&] { return bench.api->get_log_calendar("2026-01"); });
    if (first["summary_count"] != kMonthRows) state.SkipWithError("rows missing from the count");
    bench.measure("calendar 2026-01 again (same session)",
                  [&] { return bench.api->get_log_calendar("2026-01"); });
    Json day = bench.measure("day view 2026-01-01 (1,200 rows)",
                             [&] { return bench.api->get_log_day("2026-01-01"); });
    if (day["count"] != kFirstDayRows) state.SkipWithError("day rows missing");
    Json entry = bench.measure("record view of the day's oldest row", [&] {
      return bench.api->get_log_entry(std::to_string(bench.oldest_id));
    });
    if (entry.value("api_error", "") == "日志不存在") state.SkipWithError("record not found");
  }
}
BENCHMARK(BM_BusyMonthCalendar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
