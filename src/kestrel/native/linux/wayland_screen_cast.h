#pragma once
// Screen capture on Wayland: the monitors from the compositor, their images from
// ScreenCast portal sessions. Portals differ: xdg-desktop-portal-wlr gives one stream per
// session and reports every stream at 0,0, so one session is opened per monitor and
// streams are matched to monitors by size; GNOME gives every monitor in one session with
// real positions. Restore tokens (one per session) are kept in the data folder so that a
// restart asks nobody.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/native/linux/wayland_screencast_portal.h"
#include "kestrel/native/screen_cast.h"

namespace kestrel {

// For each monitor, the index of its stream in `streams`, or nullopt. A stream whose
// position and size equal a monitor's goes to it first; then equal sizes, then equal
// aspect ratios (a scaled output streams more pixels than its logical size), each in
// list order. A stream serves one monitor at most.
std::vector<std::optional<size_t>> match_cast_streams(const std::vector<NativeMonitor>& monitors,
                                                      const std::vector<CastStream>& streams);

// The restore tokens, one line each, in a file only the user may read, replaced whole
// through a temporary file so that a crash leaves the old or the new list.
class CastTokenFile {
 public:
  explicit CastTokenFile(std::filesystem::path path) : path_(std::move(path)) {}
  // An unreadable or missing file is no tokens.
  std::vector<std::string> load() const;
  // Throws CaptureError when the file cannot be written.
  void save(const std::vector<std::string>& tokens) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct WaylandScreenCastOptions {
  std::filesystem::path token_file;
  // How long a capture waits for a restore from tokens and for a stream's first frame.
  std::chrono::milliseconds restore_wait{20000};
  std::chrono::milliseconds first_frame{5000};
};

class WaylandScreenCast final : public ScreenCast {
 public:
  WaylandScreenCast(std::unique_ptr<MonitorLayout> layout, std::unique_ptr<CastPortal> portal,
                    WaylandScreenCastOptions options);
  ~WaylandScreenCast() override;

  // MonitorLayout: the compositor's outputs (one joined desktop in the screenshot
  // fallback).
  std::vector<NativeMonitor> monitors() override;
  // ScreenGrabber: a monitor's rectangle is served from its stream's latest frame.
  // Throws CapturePermissionError while no grant covers the monitor.
  void grab_screen(RgbImage& out) override;
  std::pair<int, int> screen_size() override;
  void grab_rect(int left, int top, int width, int height, RgbImage& out) override;
  std::optional<std::pair<int, int>> pointer_position() override { return std::nullopt; }

  ScreenCastState state() override;
  void request_grant() override;
  std::string capture_notice() override;

  // Waits until no session start runs (for tests and shutdown).
  void wait_idle();

 private:
  enum class Job { Restore, Ask };
  void start_job(Job job);  // with mu_ held
  void run_job(Job job);
  // Decides, with mu_ held, whether the portal has a screen cast at all.
  bool fallback_locked();
  void drop_sessions_locked(const std::string& why);

  std::unique_ptr<MonitorLayout> layout_;
  std::unique_ptr<CastPortal> portal_;
  WaylandScreenCastOptions options_;
  CastTokenFile tokens_;

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::optional<bool> fallback_;  // decided on first use
  ScreenCastGrant grant_ = ScreenCastGrant::Needed;
  std::string detail_;
  bool restore_tried_ = false;
  bool job_running_ = false;
  Job running_job_ = Job::Restore;
  std::thread job_thread_;
  std::atomic<bool> cancel_{false};
  std::vector<std::shared_ptr<CastSession>> sessions_;
  struct Served {
    NativeMonitor monitor;
    size_t session = 0, stream = 0;
  };
  std::vector<Served> served_;
};

}  // namespace kestrel
