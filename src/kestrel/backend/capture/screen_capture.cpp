#include "kestrel/backend/capture/screen_capture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <tuple>

#include "kestrel/backend/capture/window_redaction.h"
#include "kestrel/native/display_session.h"
#include "kestrel/native/files.h"
#include "kestrel/native/macos/core_graphics_api.h"
#include "kestrel/native/windows/win32_monitor_api.h"
#include "kestrel/util/text.h"

#if defined(__linux__)
#include "kestrel/native/display_session.h"
#include "kestrel/native/files.h"
#include "kestrel/native/linux/mutter_idle_monitor.h"
#include "kestrel/native/linux/wayland_input_idle.h"
#include "kestrel/native/linux/wayland_monitors.h"
#include "kestrel/native/linux/wayland_screen_cast.h"
#include "kestrel/native/linux/wayland_screencast_portal.h"
#include "kestrel/native/linux/x11_input_idle.h"
#include "kestrel/native/linux/x11_monitors.h"
#include "kestrel/native/linux/x11_screen.h"
#include "kestrel/native/linux/x11_window_list.h"
#endif

namespace kestrel {

// ---------------------------------------------------------------------------------------
// Records

Json MonitorRecord::to_json() const {
  Json j = Json::object();
  j["index"] = index;
  j["left"] = left;
  j["top"] = top;
  j["right"] = right;
  j["bottom"] = bottom;
  j["width"] = width;
  j["height"] = height;
  j["is_primary"] = is_primary;
  j["device"] = device;
  if (display_id) j["display_id"] = *display_id;
  if (capture_display_number) j["capture_display_number"] = *capture_display_number;
  return j;
}

CapturedMonitorImage::CapturedMonitorImage(std::string png_bytes, int monitor_index, int width,
                                           int height, bool is_primary, std::string device,
                                           std::optional<int> redacted_regions)
    : png_bytes_(std::make_shared<const std::string>(std::move(png_bytes))),
      monitor_index_(monitor_index),
      display_name_("显示器 " + std::to_string(monitor_index + 1)),
      width_(width),
      height_(height),
      is_primary_(is_primary),
      device_(std::move(device)),
      redacted_regions_(redacted_regions) {}

CapturedMonitorImage CapturedMonitorImage::from_monitor(std::string png_bytes, int width,
                                                        int height, const MonitorRecord& monitor,
                                                        std::optional<int> redacted_regions) {
  return CapturedMonitorImage(std::move(png_bytes), monitor.index, width, height,
                              monitor.is_primary, monitor.device, redacted_regions);
}

std::string CapturedMonitorImage::llm_label(int position, int total) const {
  std::string label =
      "第 " + std::to_string(position) + "/" + std::to_string(total) + " 张截图：" + display_name_;
  if (is_primary_) label += "，主显示器";
  label += "，尺寸 " + std::to_string(width_) + "x" + std::to_string(height_);
  if (!device_.empty()) label += "，设备：" + device_;
  return label;
}

Json CapturedMonitorImage::log_metadata(int position, int total) const {
  Json j = Json::object();
  j["position"] = position;
  j["total"] = total;
  j["monitor_index"] = monitor_index_;
  j["display_name"] = display_name_;
  j["width"] = width_;
  j["height"] = height_;
  j["is_primary"] = is_primary_;
  j["device"] = device_;
  if (redacted_regions_) j["redacted_regions"] = *redacted_regions_;
  return j;
}

Json captured_images_log_extra(const std::vector<CapturedMonitorImage>& images) {
  const int total = static_cast<int>(images.size());
  Json list = Json::array();
  for (int i = 0; i < total; ++i)
    list.push_back(images[static_cast<size_t>(i)].log_metadata(i + 1, total));
  Json j = Json::object();
  j["capture_mode"] = "per_monitor_image_array";
  j["capture_screenshot_count"] = total;
  j["capture_images"] = std::move(list);
  return j;
}

std::vector<MonitorRecord> select_monitors(const std::vector<MonitorRecord>& monitors,
                                           const std::optional<std::vector<long long>>& selected) {
  if (!selected) return monitors;
  if (selected->empty()) throw SelectionError("未选择任何显示器");
  std::set<long long> wanted(selected->begin(), selected->end());
  std::vector<MonitorRecord> out;
  for (long long i : wanted) {
    auto it = std::find_if(monitors.begin(), monitors.end(),
                           [i](const MonitorRecord& m) { return m.index == i; });
    if (it == monitors.end()) throw SelectionError("无效的显示器索引: " + std::to_string(i));
    out.push_back(*it);
  }
  return out;
}

int round_half_even(double value) {
  if (!std::isfinite(value)) throw CaptureError("坐标不是有限数值");
  double floor = std::floor(value);
  double diff = value - floor;
  double r = floor;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) r = floor + 1.0;
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) {
    throw CaptureError("坐标超出范围");
  }
  return static_cast<int>(r);
}

// ---------------------------------------------------------------------------------------
// ScreenCapture

namespace {

std::string utf16_to_utf8(const char16_t* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

struct Win32EnumState {
  win32::MonitorApi* api;
  std::vector<MonitorRecord>* monitors;
};

win32::BOOL monitor_enum_proc(win32::HMONITOR monitor, win32::HDC, win32::RECT*,
                              win32::LPARAM data) {
  auto* state = reinterpret_cast<Win32EnumState*>(data);
  win32::MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!state->api->GetMonitorInfoW(monitor, &info)) return 1;  // skip it, keep enumerating
  MonitorRecord m;
  m.index = static_cast<int>(state->monitors->size());
  m.left = info.rcMonitor.left;
  m.top = info.rcMonitor.top;
  m.right = info.rcMonitor.right;
  m.bottom = info.rcMonitor.bottom;
  m.width = m.right - m.left;
  m.height = m.bottom - m.top;
  m.is_primary = (info.dwFlags & win32::MONITORINFOF_PRIMARY) != 0;
  size_t begin = 0, end = win32::CCHDEVICENAME;
  while (begin < end && info.szDevice[begin] == u'\0') ++begin;
  while (end > begin && info.szDevice[end - 1] == u'\0') --end;
  m.device = utf16_to_utf8(info.szDevice + begin, end - begin);
  state->monitors->push_back(std::move(m));
  return 1;
}

// Deletes the file when the scope ends, whatever happened; errors are ignored.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::filesystem::path path_;
};

// A unique name ending in ".png" in the temporary folder; the file itself is removed
// again so that screencapture creates it.
std::filesystem::path reserve_temp_png() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  try {
    return reserve_temp_file_name(dir, "kestrel-capture-", ".png");
  } catch (const std::filesystem::filesystem_error& e) {
    throw CaptureError("无法创建临时截图文件: " + e.code().message());
  }
}

}  // namespace

ScreenCapture::ScreenCapture(Os os, CaptureFacilities facilities)
    : os_(os), facilities_(facilities) {}

ScreenGrabber& ScreenCapture::grabber() {
  if (!facilities_.grabber) throw CaptureError("当前系统不支持截图");
  return *facilities_.grabber;
}

std::pair<int, int> ScreenCapture::get_cursor_pos() {
  try {
    switch (os_) {
      case Os::Windows: {
        if (!facilities_.win32) return {0, 0};
        win32::POINT p{0, 0};
        if (!facilities_.win32->GetCursorPos(&p)) return {0, 0};
        return {p.x, p.y};
      }
      case Os::MacOS: {
        auto* cg = facilities_.core_graphics;
        if (!cg) return {0, 0};
        macos::CGEventRef event = cg->CGEventCreate(nullptr);
        if (!event) return {0, 0};
        struct Release {
          macos::CoreGraphicsApi* cg;
          macos::CGEventRef event;
          ~Release() {
            try {
              cg->CFRelease(event);
            } catch (...) {
            }
          }
        } release{cg, event};
        macos::CGPoint at = cg->CGEventGetLocation(event);
        return {round_half_even(at.x), round_half_even(at.y)};
      }
      case Os::Linux:
      case Os::Other:
        // The X pointer, so that idle detection sees real movement on Linux desktops.
        if (!facilities_.grabber) return {0, 0};
        return facilities_.grabber->pointer_position().value_or(std::pair<int, int>{0, 0});
    }
  } catch (...) {
  }
  return {0, 0};
}

std::optional<std::pair<int, int>> ScreenCapture::cursor_position() {
  if (os_ == Os::Linux && facilities_.pointer_hidden) return std::nullopt;
  return get_cursor_pos();
}

std::optional<std::chrono::milliseconds> ScreenCapture::time_since_input() {
  try {
    switch (os_) {
      case Os::Windows: {
        auto* api = facilities_.win32;
        if (!api) return std::nullopt;
        win32::LASTINPUTINFO info{sizeof(win32::LASTINPUTINFO), 0};
        if (!api->GetLastInputInfo(&info)) return std::nullopt;
        // Both are 32-bit tick counts: the difference is right across their wrap.
        return std::chrono::milliseconds(static_cast<uint32_t>(api->GetTickCount() - info.dwTime));
      }
      case Os::MacOS: {
        auto* cg = facilities_.core_graphics;
        if (!cg) return std::nullopt;
        constexpr int32_t kCombinedSessionState = 0;
        constexpr uint32_t kAnyInputEventType = ~0u;
        const double seconds =
            cg->CGEventSourceSecondsSinceLastEventType(kCombinedSessionState, kAnyInputEventType);
        if (!(seconds >= 0) || seconds > 1e9) return std::nullopt;
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
      }
      case Os::Linux:
        if (!facilities_.input_idle) return std::nullopt;
        return facilities_.input_idle->time_since_input();
      case Os::Other:
        return std::nullopt;
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<MonitorRecord> ScreenCapture::enumerate_windows_monitors() {
  switch (os_) {
    case Os::MacOS:
      return enumerate_macos_monitors();
    case Os::Windows:
      return enumerate_win32();
    case Os::Linux:
      return enumerate_linux();
    case Os::Other:
      return enumerate_other();
  }
  return {};
}

std::vector<MonitorRecord> ScreenCapture::enumerate_win32() {
  if (!facilities_.win32) throw CaptureError("Win32 显示器接口不可用");
  std::vector<MonitorRecord> monitors;
  Win32EnumState state{facilities_.win32, &monitors};
  facilities_.win32->EnumDisplayMonitors(nullptr, nullptr, &monitor_enum_proc,
                                         reinterpret_cast<win32::LPARAM>(&state));
  return monitors;
}

std::vector<MonitorRecord> ScreenCapture::enumerate_macos_monitors() {
  auto* cg = facilities_.core_graphics;
  if (!cg) throw CaptureError("CoreGraphics 不可用");
  macos::CGDirectDisplayID ids[32] = {};
  uint32_t count = 0;
  macos::CGError err = cg->CGGetActiveDisplayList(32, ids, &count);
  if (err != 0) throw CaptureError("CGGetActiveDisplayList failed: " + std::to_string(err));
  const macos::CGDirectDisplayID main_id = cg->CGMainDisplayID();
  std::vector<MonitorRecord> monitors;
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i) {
    macos::CGRect b = cg->CGDisplayBounds(ids[i]);
    MonitorRecord m;
    m.left = round_half_even(b.origin.x);
    m.top = round_half_even(b.origin.y);
    m.width = round_half_even(b.size.width);
    m.height = round_half_even(b.size.height);
    m.right = m.left + m.width;
    m.bottom = m.top + m.height;
    m.is_primary = ids[i] == main_id;
    m.device = "CGDisplay " + std::to_string(ids[i]);
    m.display_id = ids[i];
    monitors.push_back(std::move(m));
  }
  // screencapture -D numbers the main display 1 and the others after it by position;
  // the indices must match that numbering.
  std::stable_sort(monitors.begin(), monitors.end(),
                   [](const MonitorRecord& a, const MonitorRecord& b) {
                     return std::make_tuple(!a.is_primary, a.top, a.left) <
                            std::make_tuple(!b.is_primary, b.top, b.left);
                   });
  for (size_t i = 0; i < monitors.size(); ++i) {
    monitors[i].index = static_cast<int>(i);
    monitors[i].capture_display_number = static_cast<int>(i) + 1;
  }
  return monitors;
}

std::vector<MonitorRecord> ScreenCapture::enumerate_other() {
  // Only the size of the default grab matters here, which the grabber reads without
  // copying a whole screen of pixels.
  auto [width, height] = grabber().screen_size();
  MonitorRecord m;
  m.right = m.width = width;
  m.bottom = m.height = height;
  m.is_primary = true;
  return {m};
}

std::vector<MonitorRecord> ScreenCapture::enumerate_linux() {
  if (!facilities_.layout) return enumerate_other();
  std::vector<MonitorRecord> monitors;
  // The system's order and numbering, as on Windows.
  for (const NativeMonitor& n : facilities_.layout->monitors()) {
    MonitorRecord m;
    m.index = static_cast<int>(monitors.size());
    m.left = n.left;
    m.top = n.top;
    m.width = n.width;
    m.height = n.height;
    m.right = n.left + n.width;
    m.bottom = n.top + n.height;
    m.is_primary = n.primary;
    m.device = n.name;
    monitors.push_back(std::move(m));
  }
  // A desktop without a primary output still has a main monitor for the user.
  if (!monitors.empty() &&
      std::none_of(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; })) {
    monitors.front().is_primary = true;
  }
  return monitors;
}

void ScreenCapture::capture_macos_display(int display_number, RgbImage& out) {
  if (!facilities_.process_runner) throw CaptureError("无法运行 screencapture");
  const std::filesystem::path path = reserve_temp_png();
  TempFileGuard guard(path);
  ProcessResult r = facilities_.process_runner->run(
      {"screencapture", "-x", "-t", "png", "-D", std::to_string(display_number), path.string()},
      kScreencaptureTimeout);
  if (r.timed_out) {
    throw CaptureTimeoutError("screencapture 超过 " +
                              std::to_string(kScreencaptureTimeout.count()) + " 秒未完成");
  }
  if (!r.started) throw CaptureError(r.error);
  if (r.exit_code != 0) {
    std::string text = py_strip(r.err);
    if (text.empty()) text = py_strip(r.out);
    if (text.empty()) text = "screencapture 失败，退出码 " + std::to_string(r.exit_code);
    throw CaptureError(text);
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) {
    throw CaptureError("screencapture 未生成截图文件，请检查 macOS「屏幕录制」权限");
  }
  std::optional<std::string> bytes = read_text_file(path);
  if (!bytes) throw ImageDecodeError("无法读取截图文件");
  out = decode_png_rgb(*bytes);
}

std::vector<CapturedMonitorImage> ScreenCapture::capture_selected_monitor_images(
    const std::optional<std::vector<long long>>& selected_indices) {
  std::vector<MonitorRecord> monitors = enumerate_windows_monitors();
  if (monitors.empty()) throw CaptureError("未检测到显示器");
  std::vector<MonitorRecord> selected = select_monitors(monitors, selected_indices);

  std::lock_guard lock(capture_mu_);
  // Captures are minutes apart: the frame and the encoder's buffers (about three frame
  // sizes) go back after each one instead of staying in memory in between.
  struct ReleaseBuffers {
    ScreenCapture& capture;
    ~ReleaseBuffers() {
      capture.frame_ = RgbImage();
      capture.encoder_.reset();
    }
  } release{*this};
  if (!encoder_) encoder_ = std::make_unique<PngEncoder>();
  // The windows are read right before the grabs, so that what is hidden matches what is
  // on the screens as closely as the system allows.
  std::optional<RedactionSnapshot> privacy;
  if (facilities_.redaction) privacy = facilities_.redaction->snapshot();
  std::vector<CapturedMonitorImage> images;
  int withheld = 0;
  auto add = [&](const MonitorRecord& monitor) {
    if (frame_.width <= 0 || frame_.height <= 0) throw CaptureError("截图为空");
    std::optional<int> redacted;
    if (privacy) {
      MonitorRedaction plan = plan_monitor_redaction(
          privacy->areas, PixelRect{monitor.left, monitor.top, frame_.width, frame_.height});
      if (plan.withhold || privacy->hide_everything) {
        ++withheld;
        return;
      }
      paint_redaction(frame_, plan);
      redacted = plan.region_count();
    }
    images.push_back(CapturedMonitorImage::from_monitor(encoder_->encode(frame_), frame_.width,
                                                        frame_.height, monitor, redacted));
  };
  switch (os_) {
    case Os::Windows:
    case Os::Linux:
      for (const auto& m : selected) {
        grabber().grab_rect(m.left, m.top, m.width, m.height, frame_);
        add(m);
      }
      break;
    case Os::MacOS:
      for (const auto& m : selected) {
        capture_macos_display(m.capture_display_number.value_or(m.index + 1), frame_);
        add(m);
      }
      break;
    case Os::Other:
      // One default grab stands for the whole selection.
      grabber().grab_screen(frame_);
      add(selected.front());
      break;
  }
  if (images.empty() && withheld > 0) {
    throw PrivacyExcludedError("所选显示器的画面均被隐私规则隐藏，本次截图不发送");
  }
  return images;
}

std::optional<ScreenCastState> ScreenCapture::screen_cast_state() {
  if (!facilities_.screen_cast) return std::nullopt;
  return facilities_.screen_cast->state();
}

bool ScreenCapture::request_screen_cast() {
  if (!facilities_.screen_cast) return false;
  facilities_.screen_cast->request_grant();
  return true;
}

std::string ScreenCapture::capture_notice() {
  return facilities_.screen_cast ? facilities_.screen_cast->capture_notice() : std::string();
}

// ---------------------------------------------------------------------------------------
// The host's own facilities

HostScreenCapture::HostScreenCapture(ProcessRunner& runner, const DisplaySession& session,
                                     [[maybe_unused]] const std::filesystem::path& data_dir,
                                     PrivacyRules* privacy)
    : session_name_(display_session_name(session.kind)) {
  CaptureFacilities f;
  f.process_runner = &runner;
  if constexpr (host_os() == Os::MacOS) {
    core_graphics_ = macos::make_framework_core_graphics_api();
    f.core_graphics = core_graphics_.get();
    capture_facility_ = "screencapture";
    idle_facility_ = "CoreGraphics";
  }
#if defined(__linux__)
  if (session.kind == DisplaySessionKind::Wayland) {
    // The compositor's screens through the ScreenCast portal, never Xwayland's root
    // window, which shows none of the native windows.
    screen_cast_ = std::make_unique<WaylandScreenCast>(
        make_wayland_monitor_layout(session.wayland_display), make_gdbus_cast_portal(),
        WaylandScreenCastOptions{data_dir / "screen_cast_restore_tokens"});
    f.grabber = screen_cast_.get();
    f.layout = screen_cast_.get();
    f.screen_cast = screen_cast_.get();
    capture_facility_ = "ScreenCast portal + PipeWire";
    // Xwayland's pointer stands still and its idle time never counts native clients'
    // input: the compositor (or GNOME's idle monitor) is asked instead.
    f.pointer_hidden = true;
    input_idle_ = make_wayland_input_idle_source(session.wayland_display);
    if (!input_idle_) input_idle_ = make_mutter_idle_monitor();
    idle_facility_ = input_idle_ ? std::string(input_idle_->facility()) : "无（空闲检测已关闭）";
  } else {
    grabber_ = make_x11_screen_grabber();
    f.grabber = grabber_.get();
    layout_ = make_x11_monitor_layout();
    f.layout = layout_.get();
    capture_facility_ =
        "X11 (" + (session.x_display.empty() ? std::string("DISPLAY 未设置") : session.x_display) +
        ")";
    input_idle_ = make_x11_input_idle_source();
    idle_facility_ = std::string(input_idle_->facility()) + " + X pointer";
  }
  f.input_idle = input_idle_.get();
  // On Wayland the X server is only Xwayland: its windows are not the desktop's.
  if (session.kind == DisplaySessionKind::X11) {
    window_list_ = make_x11_window_list();
  }
#endif
  if constexpr (host_os() == Os::Windows) {
    capture_facility_ = "Win32";
    idle_facility_ = "GetLastInputInfo + cursor";
  }
  set_privacy(privacy, f);
  capture_ = std::make_unique<ScreenCapture>(host_os(), f);
}

HostScreenCapture::HostScreenCapture(ProcessRunner& runner, HostCapturePieces pieces,
                                     PrivacyRules* privacy)
    : grabber_(std::move(pieces.grabber)),
      win32_(std::move(pieces.win32)),
      window_list_(std::move(pieces.window_list)),
      session_name_(std::move(pieces.session_name)),
      capture_facility_(std::move(pieces.capture_facility)),
      idle_facility_(std::move(pieces.idle_facility)) {
  CaptureFacilities f;
  f.process_runner = &runner;
  f.grabber = grabber_.get();
  f.win32 = win32_.get();
  set_privacy(privacy, f);
  capture_ = std::make_unique<ScreenCapture>(host_os(), f);
}

void HostScreenCapture::set_privacy(PrivacyRules* privacy, CaptureFacilities& f) {
  if (!privacy) return;
  privacy->set_abilities(window_list_ ? std::optional(window_list_->abilities()) : std::nullopt);
  redaction_ = std::make_unique<WindowRedaction>(window_list_.get(), *privacy);
  f.redaction = redaction_.get();
}

std::string HostScreenCapture::facilities_line() const {
  return "桌面会话：" + session_name_ + "；截图：" + capture_facility_ + "；空闲检测：" +
         idle_facility_;
}

HostScreenCapture::~HostScreenCapture() = default;

}  // namespace kestrel
