// One capture tick's work per frame size: grab (a copy of the frame into the capture
// buffer; the real X11 grab is timed apart, on Xvfb screens of the three sizes), PNG
// encoding, Base64 data URL and the model request body. After the Google Benchmark runs, the PNG
// encoder is compared side by side with Pillow's save(..., 'PNG', compress_level=9) and with libpng
// and libspng at level 9 on the same frames, in bytes and median encoding time.
//
//   capture_bench [benchmark flags]
//   KESTREL_BENCH_REPEATS=N   encodings per frame in the comparison (default 3)
//   KESTREL_BENCH_NO_COMPARE=1  Google Benchmark part only
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/native/linux/x11_input_idle.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/json.h"
#include "support/own_xvfb.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

struct Frame {
  std::string name;  // e.g. "code_1920x1080"
  fs::path file;     // a PNG holding the frame, for the Python side
  RgbImage image;
};

std::vector<Frame>& frames() {
  static std::vector<Frame> all;
  return all;
}

fs::path scratch_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "capture-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
  }();
  return dir;
}

// 2x2 tiles of a 1920x1080 frame: a 3840x2160 screen of the same kind of content.
RgbImage tile_4k(const RgbImage& src) {
  RgbImage out;
  out.resize(src.width * 2, src.height * 2);
  const size_t row = static_cast<size_t>(src.width) * 3;
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* s = src.pixels.data() + row * static_cast<size_t>(y % src.height);
    uint8_t* d = out.pixels.data() + row * 2 * static_cast<size_t>(y);
    std::copy(s, s + row, d);
    std::copy(s, s + row, d + row);
  }
  return out;
}

void load_frames() {
  fs::path dir = KESTREL_FRAMES_DIR;
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".png") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  PngEncoder enc;
  std::vector<Frame> tiles;
  for (const auto& f : files) {
    Frame frame{f.stem().string(), f, decode_png_rgb(*read_text_file(f))};
    if (frame.image.width == 1920 && frame.image.height == 1080) {
      std::string kind = frame.name.substr(0, frame.name.find('_'));
      Frame big{kind + "_3840x2160", scratch_dir() / (kind + "_3840x2160.png"),
                tile_4k(frame.image)};
      write_text_file(big.file, enc.encode(big.image));
      tiles.push_back(std::move(big));
    }
    frames().push_back(std::move(frame));
  }
  for (auto& t : tiles) frames().push_back(std::move(t));
}

// ---------------------------------------------------------------------------------------
// Google Benchmark part

void BM_CaptureTick(benchmark::State& state, const Frame* frame) {
  PngEncoder encoder;
  RgbImage grabbed;
  size_t png_size = 0, body_size = 0;
  for (auto _ : state) {
    grabbed.resize(frame->image.width, frame->image.height);  // the grab: fill the buffer
    std::copy(frame->image.pixels.begin(), frame->image.pixels.end(), grabbed.pixels.begin());
    CapturedMonitorImage image(encoder.encode(grabbed), 0, grabbed.width, grabbed.height, true, "");
    std::string url = png_to_data_url(image.png_bytes());
    Json body = build_request_body({url}, std::string(PROMPT), std::string(DEFAULT_ARK_MODEL),
                                   {image.llm_label(1, 1)});
    std::string wire = dump_compact(body);
    png_size = image.png_bytes().size();
    body_size = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png_size);
  state.counters["body_bytes"] = static_cast<double>(body_size);
}

void BM_PngEncode(benchmark::State& state, const Frame* frame) {
  PngEncoder encoder;
  size_t size = 0;
  for (auto _ : state) {
    std::string png = encoder.encode(frame->image);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_Base64DataUrl(benchmark::State& state, const Frame* frame) {
  PngEncoder encoder;
  std::string png = encoder.encode(frame->image);
  for (auto _ : state) {
    std::string url = png_to_data_url(png);
    benchmark::DoNotOptimize(url.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(png.size()));
}

// The real grab of an X screen of the given size (MIT-SHM), into a reused buffer.
void BM_X11Grab(benchmark::State& state, int width, int height) {
  test::OwnXvfb xvfb(width, height);
  if (xvfb.display().empty()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  auto grabber = make_x11_screen_grabber(xvfb.display());
  RgbImage img;
  for (auto _ : state) grabber->grab_screen(img);
  state.counters["width"] = img.width;
  state.counters["height"] = img.height;
}

// The input idle query each tick makes (one round trip to the X server).
void BM_X11InputIdleQuery(benchmark::State& state) {
  test::OwnXvfb xvfb(1920, 1080);
  if (xvfb.display().empty()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  auto idle = make_x11_input_idle_source(xvfb.display());
  for (auto _ : state) benchmark::DoNotOptimize(idle->time_since_input());
}

// Two 1920x1080 monitors side by side on a 3840x1080 Xvfb (user-defined RandR monitors),
// showing two realistic frames. Mode 0: one joined grab and one PNG of it (the old capture
// on Linux); mode 1: one grab per monitor and a PNG each (the capture now); mode 2: one
// grab of the root, cut per monitor, a PNG each.
void BM_X11TwoMonitorTick(benchmark::State& state, const Frame* left, const Frame* right) {
  test::OwnXvfb xvfb(3840, 1080);
  if (xvfb.display().empty()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  auto runner = make_posix_process_runner();
  const std::vector<std::vector<std::string>> monitors = {
      {"LEFT", "1920/500x1080/280+0+0", "screen"}, {"RIGHT", "1920/500x1080/280+1920+0", "none"}};
  for (const auto& monitor : monitors) {
    std::vector<std::string> argv = {"xrandr", "-display", xvfb.display(), "--setmonitor"};
    argv.insert(argv.end(), monitor.begin(), monitor.end());
    if (runner->run(argv, std::chrono::seconds(30)).exit_code != 0) {
      state.SkipWithError("xrandr --setmonitor failed");
      return;
    }
  }
  // Paint both frames onto the screen, row by row.
  xcb_connection_t* conn = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, screen->root, 0, nullptr);
  for (int i = 0; i < 2; ++i) {
    const RgbImage& img = (i == 0 ? left : right)->image;
    std::vector<uint8_t> row(static_cast<size_t>(img.width) * 4);
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
        row[x * 4] = p[2];
        row[x * 4 + 1] = p[1];
        row[x * 4 + 2] = p[0];
        row[x * 4 + 3] = 0;
      }
      xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                    static_cast<uint16_t>(img.width), 1, static_cast<int16_t>(i * 1920),
                    static_cast<int16_t>(y), 0, 24, static_cast<uint32_t>(row.size()), row.data());
    }
  }
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

  auto grabber = make_x11_screen_grabber(xvfb.display());
  auto layout = make_x11_monitor_layout(xvfb.display());
  ScreenCapture capture(Os::Linux, {.grabber = grabber.get(), .layout = layout.get()});
  PngEncoder encoder;
  const int mode = static_cast<int>(state.range(0));
  size_t bytes = 0, images = 0;
  for (auto _ : state) {
    bytes = 0;
    if (mode == 1) {
      auto shots = capture.capture_selected_monitor_images(std::nullopt);
      images = shots.size();
      for (const auto& s : shots) bytes += s.png_bytes().size();
      continue;
    }
    RgbImage whole;
    grabber->grab_screen(whole);
    if (mode == 0) {
      bytes = encoder.encode(whole).size();
      images = 1;
      continue;
    }
    images = 0;
    for (const auto& m : layout->monitors()) {
      RgbImage part;
      part.resize(m.width, m.height);
      for (int y = 0; y < m.height; ++y) {
        const uint8_t* src =
            whole.pixels.data() + (static_cast<size_t>(m.top + y) * whole.width + m.left) * 3;
        std::copy(src, src + static_cast<size_t>(m.width) * 3,
                  part.pixels.data() + static_cast<size_t>(y) * m.width * 3);
      }
      bytes += encoder.encode(part).size();
      ++images;
    }
  }
  xcb_disconnect(conn);
  state.counters["images"] = static_cast<double>(images);
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// ---------------------------------------------------------------------------------------
// Side by side with the other encoders

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Measure {
  size_t bytes = 0;
  double median_ms = 0;      // wall time
  double median_cpu_ms = 0;  // this thread's CPU time
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Measure time_encoder(const std::function<std::string()>& encode, int repeats) {
  std::vector<double> ms, cpu;
  size_t bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = Clock::now();
    double c0 = thread_cpu_ms();
    std::string out = encode();
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    bytes = out.size();
  }
  return {bytes, median(ms), median(cpu)};
}

std::string libpng_encode(const RgbImage& img) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) {
    png_write_row(
        png, const_cast<png_bytep>(img.pixels.data() + static_cast<size_t>(y) * img.width * 3));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string spng_encode(const RgbImage& img) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
  spng_ihdr ihdr{static_cast<uint32_t>(img.width),
                 static_cast<uint32_t>(img.height),
                 8,
                 SPNG_COLOR_TYPE_TRUECOLOR,
                 0,
                 0,
                 0};
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &size, &err);
  std::string out(static_cast<char*>(buf), size);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

int compare_with_pillow() {
  const char* env = std::getenv("KESTREL_BENCH_REPEATS");
  const int repeats = std::max(1, env ? std::atoi(env) : 3);
  const std::string script = std::string(KESTREL_SOURCE_ROOT) + "/bench/pillow_png_reference.py";

  std::vector<std::string> argv = {"/usr/bin/python3", script, std::to_string(repeats)};
  for (const auto& f : frames()) argv.push_back(f.file.string());
  auto runner = make_posix_process_runner();
  ProcessResult py = runner->run(argv, std::chrono::seconds(1800));
  std::map<std::string, Measure> pillow;
  size_t pos = 0;
  while (pos < py.out.size()) {
    size_t end = py.out.find('\n', pos);
    if (end == std::string::npos) end = py.out.size();
    if (auto line = parse_json(std::string_view(py.out).substr(pos, end - pos))) {
      pillow[(*line)["file"].get<std::string>()] = {(*line)["bytes"].get<size_t>(),
                                                    (*line)["median_ms"].get<double>(),
                                                    (*line)["median_cpu_ms"].get<double>()};
    }
    pos = end + 1;
  }
  if (py.exit_code != 0 || pillow.size() != frames().size()) {
    std::printf("\nPillow reference failed (%s): %s\n", py.error.c_str(), py.err.c_str());
    return 1;
  }

  std::printf(
      "\nPNG encoding side by side (median of %d encodings per frame; ratios are "
      "ours / theirs)\n",
      repeats);
  std::printf("%-18s %9s %9s %6s %8s %8s %6s %6s | %9s %8s | %9s %8s | %s\n", "frame", "ours B",
              "Pillow B", "ratio", "ours ms", "Pil. ms", "ratio", "cpu r.", "libpng B", "ms",
              "spng B", "ms", "round trip");
  PngEncoder encoder;
  std::vector<double> time_ratios, cpu_ratios, ours_ms, pillow_ms;
  double worst_bytes_ratio = 0;
  bool all_exact = true;
  for (const auto& f : frames()) {
    Measure ours = time_encoder([&] { return encoder.encode(f.image); }, repeats);
    bool exact = decode_png_rgb(encoder.encode(f.image)) == f.image;
    all_exact = all_exact && exact;
    Measure lib = time_encoder([&] { return libpng_encode(f.image); }, repeats);
    Measure sp = time_encoder([&] { return spng_encode(f.image); }, repeats);
    const Measure& pil = pillow[f.file.string()];
    double bytes_ratio = static_cast<double>(ours.bytes) / static_cast<double>(pil.bytes);
    double time_ratio = ours.median_ms / pil.median_ms;
    worst_bytes_ratio = std::max(worst_bytes_ratio, bytes_ratio);
    double cpu_ratio = ours.median_cpu_ms / pil.median_cpu_ms;
    time_ratios.push_back(time_ratio);
    cpu_ratios.push_back(cpu_ratio);
    ours_ms.push_back(ours.median_ms);
    pillow_ms.push_back(pil.median_ms);
    std::printf("%-18s %9zu %9zu %6.3f %8.1f %8.1f %6.3f %6.3f | %9zu %8.1f | %9zu %8.1f | %s\n",
                f.name.c_str(), ours.bytes, pil.bytes, bytes_ratio, ours.median_ms, pil.median_ms,
                time_ratio, cpu_ratio, lib.bytes, lib.median_ms, sp.bytes, sp.median_ms,
                exact ? "exact" : "DIFFERS");
  }
  std::printf("\nbytes: largest ratio %.3f (goal <= 1.000 on every frame)\n", worst_bytes_ratio);
  std::printf(
      "time: median of per-frame ratios %.3f, ratio of medians %.3f (%.1f ms / %.1f ms; "
      "goal <= 0.500)\n",
      median(time_ratios), median(ours_ms) / median(pillow_ms), median(ours_ms), median(pillow_ms));
  std::printf("CPU time: median of per-frame ratios %.3f (steadier on a busy machine)\n",
              median(cpu_ratios));
  std::printf("decoded images equal the frames: %s\n", all_exact ? "yes" : "NO");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  load_frames();
  if (frames().empty()) {
    std::fprintf(stderr, "no frames in %s\n", KESTREL_FRAMES_DIR);
    return 1;
  }
  for (const auto& f : frames()) {
    benchmark::RegisterBenchmark(("CaptureTick/" + f.name).c_str(), BM_CaptureTick, &f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PngEncode/" + f.name).c_str(), BM_PngEncode, &f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Base64DataUrl/" + f.name).c_str(), BM_Base64DataUrl, &f)
        ->Unit(benchmark::kMillisecond);
  }
  for (auto [w, h] : {std::pair{1920, 1080}, {2560, 1440}, {3840, 2160}}) {
    std::string name = "X11Grab/" + std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(name.c_str(), BM_X11Grab, w, h)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);  // one server start per size
  }
  const Frame* code = nullptr;
  const Frame* office = nullptr;
  for (const auto& f : frames()) {
    if (f.name == "code_1920x1080") code = &f;
    if (f.name == "office_1920x1080") office = &f;
  }
  if (code && office) {
    benchmark::RegisterBenchmark("X11TwoMonitorTick/joined_one_png", BM_X11TwoMonitorTick, code,
                                 office)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("X11TwoMonitorTick/grab_per_monitor", BM_X11TwoMonitorTick, code,
                                 office)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("X11TwoMonitorTick/one_grab_cropped", BM_X11TwoMonitorTick, code,
                                 office)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::RegisterBenchmark("X11InputIdleQuery", BM_X11InputIdleQuery)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  int rc = 0;
  if (!std::getenv("KESTREL_BENCH_NO_COMPARE")) rc = compare_with_pillow();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
  return rc;
}
