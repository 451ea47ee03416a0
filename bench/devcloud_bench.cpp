// devcloud throughput: saving 10,000 activity records through HTTP into a file
// database, and paging them back, with the program's own HTTP client.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "devcloud/server.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/util/json.h"

namespace {

using kestrel::Json;

constexpr int kRecords = 10000;
constexpr const char* kPhone = "13900000001";

// A record of the size the program uploads: a paragraph of description and the model's
// whole response with its usage.
std::string record_body(int i) {
  std::string analysis;
  for (int k = 0; k < 12; ++k) analysis += "用户正在编辑器中修改代码并运行单元测试，";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "2026-03-%02dT%02d:%02d:%02d.123+08:00", 1 + i % 28, i % 24,
                i % 60, (i / 60) % 60);
  Json record{
      {"recorded_at", stamp},
      {"prompt", "描述屏幕"},
      {"model", "doubao-seed-2-0-mini-260215"},
      {"api_http_status", 200},
      {"analysis", analysis},
      {"api_error", nullptr},
      {"raw_response",
       {{"id", "resp_1"},
        {"output", Json::array({{{"type", "message"},
                                 {"role", "assistant"},
                                 {"content",
                                  Json::array({{{"type", "output_text"}, {"text", analysis}}})}}})},
        {"usage", {{"input_tokens", 1700}, {"output_tokens", 120}, {"total_tokens", 1820}}}}},
      {"capture_mode", "per_monitor_image_array"},
      {"screenshot_count", 2},
      {"capture_trigger", "schedule"},
      {"user_phone", kPhone},
      {"device_id", "bench-device"}};
  return kestrel::dump_compact(record);
}

struct Bench {
  std::filesystem::path dir;
  std::unique_ptr<devcloud::Server> server;
  std::unique_ptr<kestrel::HttpClient> http;

  Bench() {
    dir = std::filesystem::temp_directory_path() /
          ("devcloud_bench_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    devcloud::ServerOptions options;
    options.db_path = (dir / "cloud.db").string();
    options.seed = devcloud::parse_seed(
        Json::parse(R"({"users": [{"phone": "13900000001", "name": "压测"}]})"), {});
    server = std::make_unique<devcloud::Server>(std::move(options));
    server->start();
    http = kestrel::make_curl_http_client();
  }
  ~Bench() {
    http.reset();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }

  bool save(const std::string& body) {
    kestrel::HttpRequest req{"POST",
                             server->api_base() + "/save_log.php",
                             {},
                             {{"Content-Type", "application/json"}},
                             body};
    auto res = http->send(req);
    return res.status == 200 && res.body.find("\"success\":true") != std::string::npos;
  }

  // Pages through every record; answers how many rows came back.
  long long page_all(int limit) {
    long long rows = 0;
    for (int page = 1;; ++page) {
      kestrel::HttpRequest req;
      req.url = server->api_base() + "/get_logs.php";
      req.query = {
          {"user_phone", kPhone}, {"limit", std::to_string(limit)}, {"page", std::to_string(page)}};
      auto reply = kestrel::parse_json(http->send(req).body);
      if (!reply || (*reply)["data"].empty()) break;
      rows += static_cast<long long>((*reply)["data"].size());
      if (page >= (*reply)["pages"].get<long long>()) break;
    }
    return rows;
  }
};

void save_all(Bench& bench, const std::vector<std::string>& bodies, int threads,
              benchmark::State& state) {
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < kRecords;) {
        if (!bench.save(bodies[i])) ++failed;
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed) state.SkipWithError("a save failed");
}

// Saving 10,000 records, from 1 client thread and from 4 (the program's analysis
// workers upload at the same time).
void BM_SaveLogs(benchmark::State& state) {
  std::vector<std::string> bodies;
  for (int i = 0; i < kRecords; ++i) bodies.push_back(record_body(i));
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    state.ResumeTiming();
    save_all(*bench, bodies, static_cast<int>(state.range(0)), state);
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveLogs)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paging the 10,000 records back at the page sizes the program uses (100 for views and
// reports, 10000 for the day's work summary).
void BM_PageLogs(benchmark::State& state) {
  Bench bench;
  std::vector<std::string> bodies;
  for (int i = 0; i < kRecords; ++i) bodies.push_back(record_body(i));
  save_all(bench, bodies, 4, state);
  int limit = static_cast<int>(state.range(0));
  for (auto _ : state) {
    long long rows = bench.page_all(limit);
    if (rows != kRecords) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageLogs)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
