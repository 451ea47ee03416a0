#pragma once
// Monitors, screenshots and the cursor. Every selected monitor becomes its own PNG image
// with a label for the model and metadata for the activity record; images are never
// joined into one picture.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/native/display_session.h"
#include "kestrel/native/input_idle.h"
#include "kestrel/native/monitor_layout.h"
#include "kestrel/native/os.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/native/screen_cast.h"
#include "kestrel/native/screen_grabber.h"
#include "kestrel/native/window_list.h"
#include "kestrel/util/json.h"

namespace kestrel {

class WindowRedaction;
class PrivacyRules;

namespace win32 {
class MonitorApi;
}
namespace macos {
class CoreGraphicsApi;
}

// One monitor. Windows: virtual-screen pixels; macOS: global display points.
struct MonitorRecord {
  int index = 0;  // position in the list; users see index + 1
  int left = 0, top = 0, right = 0, bottom = 0;
  int width = 0, height = 0;
  bool is_primary = false;
  std::string device;                         // Windows device name, "CGDisplay {id}", or empty
  std::optional<uint32_t> display_id;         // macOS only
  std::optional<int> capture_display_number;  // macOS only: the number for screencapture -D

  // index, left, top, right, bottom, width, height, is_primary, device, then the two
  // macOS members when present.
  Json to_json() const;
  bool operator==(const MonitorRecord&) const = default;
};

// One captured monitor image. Immutable; copies share the PNG bytes.
class CapturedMonitorImage {
 public:
  // `redacted_regions`: how many windows the privacy step hid in the image; absent when
  // the image did not go through that step.
  CapturedMonitorImage(std::string png_bytes, int monitor_index, int width, int height,
                       bool is_primary, std::string device,
                       std::optional<int> redacted_regions = std::nullopt);
  static CapturedMonitorImage from_monitor(std::string png_bytes, int width, int height,
                                           const MonitorRecord& monitor,
                                           std::optional<int> redacted_regions = std::nullopt);

  const std::string& png_bytes() const { return *png_bytes_; }
  int monitor_index() const { return monitor_index_; }
  const std::string& display_name() const { return display_name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool is_primary() const { return is_primary_; }
  const std::string& device() const { return device_; }
  std::optional<int> redacted_regions() const { return redacted_regions_; }

  // "第 1/2 张截图：显示器 1，主显示器，尺寸 1920x1080，设备：\\.\DISPLAY1"
  std::string llm_label(int position, int total) const;
  // position, total, monitor_index, display_name, width, height, is_primary, device, then
  // redacted_regions when the image went through the privacy step.
  Json log_metadata(int position, int total) const;

 private:
  std::shared_ptr<const std::string> png_bytes_;
  int monitor_index_;
  std::string display_name_;
  int width_, height_;
  bool is_primary_;
  std::string device_;
  std::optional<int> redacted_regions_;
};

// capture_mode, capture_screenshot_count and capture_images (positions 1..n).
Json captured_images_log_extra(const std::vector<CapturedMonitorImage>& images);

// The selection rules: absent = every monitor in list order; an empty list and an index
// that names no monitor are SelectionErrors; otherwise the named monitors, duplicates
// dropped, in ascending index order.
std::vector<MonitorRecord> select_monitors(const std::vector<MonitorRecord>& monitors,
                                           const std::optional<std::vector<long long>>& selected);

// Python's round(): to the nearest integer, a half to the even neighbour. Throws
// CaptureError for values that are not finite or do not fit an int.
int round_half_even(double value);

// The system facilities the capture needs; only those of the chosen Os are used, and a
// missing one makes captures fail with a CaptureError (the cursor reads (0, 0)).
struct CaptureFacilities {
  ScreenGrabber* grabber = nullptr;       // Windows and Linux rectangles; other systems
  MonitorLayout* layout = nullptr;        // Linux
  InputIdleSource* input_idle = nullptr;  // Linux
  // Linux on Wayland: no client may read the pointer (Xwayland's stands still).
  bool pointer_hidden = false;
  win32::MonitorApi* win32 = nullptr;               // Windows
  macos::CoreGraphicsApi* core_graphics = nullptr;  // macOS
  ProcessRunner* process_runner = nullptr;          // macOS: screencapture
  ScreenCastAccess* screen_cast = nullptr;          // desktops that need consent (Wayland)
  WindowRedaction* redaction = nullptr;  // hides the privacy rules' windows; none: nothing hidden
};

inline constexpr std::chrono::seconds kScreencaptureTimeout{30};

class ScreenCapture {
 public:
  ScreenCapture(Os os, CaptureFacilities facilities);

  // Cursor in desktop coordinates; (0, 0) when it cannot be read. Never throws.
  std::pair<int, int> get_cursor_pos();
  // The same, or nullopt where the session hides the pointer from every program.
  std::optional<std::pair<int, int>> cursor_position();
  // Time since the session's last keyboard or pointer input; nullopt when the system
  // cannot tell. Never throws.
  std::optional<std::chrono::milliseconds> time_since_input();
  // The monitors of the system (despite the name, for every Os).
  std::vector<MonitorRecord> enumerate_windows_monitors();
  std::vector<MonitorRecord> enumerate_macos_monitors();
  // One image per selected monitor, ascending index order; absent selection = all.
  // Throws SelectionError or CaptureError (and its kinds); never a partial list. Monitors
  // that the privacy rules hide (almost) whole are left out; when that leaves none,
  // throws PrivacyExcludedError.
  std::vector<CapturedMonitorImage> capture_selected_monitor_images(
      const std::optional<std::vector<long long>>& selected_indices);

  // Screen-recording consent where the desktop asks for it; nullopt where it does not.
  std::optional<ScreenCastState> screen_cast_state();
  // Starts asking for consent in the background; false where none is needed.
  bool request_screen_cast();
  // A line about how the screens are read (empty when there is nothing to say).
  std::string capture_notice();

  Os os() const { return os_; }

 private:
  std::vector<MonitorRecord> enumerate_win32();
  std::vector<MonitorRecord> enumerate_other();
  std::vector<MonitorRecord> enumerate_linux();
  void capture_macos_display(int display_number, RgbImage& out);
  ScreenGrabber& grabber();

  Os os_;
  CaptureFacilities facilities_;
  std::mutex capture_mu_;  // the frame buffer and encoder below
  RgbImage frame_;
  std::unique_ptr<PngEncoder> encoder_;
};

// The capture of the system this binary runs on, with its own facilities (X11 or the
// Wayland screen cast on Linux, as the session is; the frameworks on macOS). The process
// runner must outlive it. Nothing connects to a display until the first use. On Wayland
// the screen-cast restore tokens live in `data_dir`, and idle comes from the compositor's
// own idle notifications (or GNOME's idle monitor), never Xwayland's pointer.
// With `privacy`, windows its rules name are hidden where the desktop lets the program
// see its windows; `privacy` learns what this desktop can enforce.
// Facilities a system's own entry built (Windows: user32's monitors, cursor and idle,
// GDI's grabs and the window list), with the names the log line gives them.
struct HostCapturePieces {
  std::unique_ptr<ScreenGrabber> grabber;
  std::unique_ptr<win32::MonitorApi> win32;
  std::unique_ptr<WindowList> window_list;
  std::string session_name;
  std::string capture_facility;
  std::string idle_facility;
};

class HostScreenCapture {
 public:
  HostScreenCapture(ProcessRunner& runner, const DisplaySession& session,
                    const std::filesystem::path& data_dir = {}, PrivacyRules* privacy = nullptr);
  HostScreenCapture(ProcessRunner& runner, HostCapturePieces pieces,
                    PrivacyRules* privacy = nullptr);
  ~HostScreenCapture();
  ScreenCapture& capture() { return *capture_; }
  // One line for the log: the session and the capture and idle facilities in use.
  std::string facilities_line() const;

 private:
  std::unique_ptr<ScreenGrabber> grabber_;
  std::unique_ptr<MonitorLayout> layout_;
  std::unique_ptr<InputIdleSource> input_idle_;
  std::unique_ptr<macos::CoreGraphicsApi> core_graphics_;
  std::unique_ptr<win32::MonitorApi> win32_;
  std::unique_ptr<ScreenCast> screen_cast_;
  std::unique_ptr<WindowList> window_list_;
  std::unique_ptr<WindowRedaction> redaction_;
  std::unique_ptr<ScreenCapture> capture_;
  std::string session_name_;
  std::string capture_facility_;
  std::string idle_facility_;

  void set_privacy(PrivacyRules* privacy, CaptureFacilities& f);
};

}  // namespace kestrel
