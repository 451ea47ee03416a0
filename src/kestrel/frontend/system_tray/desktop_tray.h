#pragma once
// The tray icon (generic tray facility) and the macOS status-bar item: keep the program
// reachable while its window is hidden, with the menu 显示窗口 / 暂停记录 ▸ / 恢复记录 /
// 退出程序, and show whether the program is recording.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/frontend/system_tray/icon_image.h"
#include "kestrel/native/macos/app_kit_api.h"
#include "kestrel/native/os.h"

namespace kestrel {

// What the tray asks of the rest of the program (the desktop API and its recorder).
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual void show_window() = 0;
  virtual void quit_app() = 0;
  virtual void queue_status(const std::string& line) = 0;
  // `duration`: "15m", "1h", "tomorrow" or "until_resumed".
  virtual void pause_recording(const std::string& duration) { (void)duration; }
  virtual void resume_recording() {}
};

struct TrayMenuItem {
  std::string label;
  std::function<void()> action;
  std::vector<TrayMenuItem> submenu;  // an item with a submenu has no action of its own
  bool only_while_paused = false;
};

struct TrayIconSetup {
  std::string id;
  RgbaImage image;  // recording
  std::string title;
  std::vector<TrayMenuItem> items;
  RgbaImage paused_image;
  RgbaImage problem_image;
};

// A running generic tray icon; stop() ends it and may be called more than once.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void stop() = 0;
  // Picture, title (the tooltip) and the items shown only while paused; any thread.
  virtual void show_state(TrayState state, const std::string& title) {
    (void)state;
    (void)title;
  }
};

// The generic tray icon facility of this system (AppIndicator on Linux).
class TrayIconFacility {
 public:
  virtual ~TrayIconFacility() = default;
  virtual std::string name() const = 0;
  // nullopt when the facility can show an icon; otherwise why not ("" when no reason).
  virtual std::optional<std::string> unavailable_reason() const = 0;
  // Shows the icon and runs its loop; throws when it cannot.
  virtual std::unique_ptr<TrayIcon> start(TrayIconSetup setup) = 0;
  // Calls `on_available` once, on the main thread, when a tray host appears later (a
  // panel started after the program). Facilities that cannot tell never call it.
  virtual void watch_for_host(std::function<void()> on_available) { (void)on_available; }
};

class MacStatusBar {
 public:
  MacStatusBar(Os os, MacStatusBarApi* api, std::filesystem::path assets_dir,
               std::function<void()> on_show_window, std::function<void()> on_quit);
  ~MacStatusBar();
  // Main thread. Throws when the system is not macOS or AppKit is missing.
  void start();
  void stop();
  bool has_status_item() const { return status_item_ != nullptr; }

 private:
  std::unique_ptr<MacImage> load_icon();

  Os os_;
  MacStatusBarApi* api_;
  std::filesystem::path assets_dir_;
  std::function<void()> on_show_window_;
  std::function<void()> on_quit_;
  std::unique_ptr<MacStatusBarController> controller_;
  std::unique_ptr<MacImage> icon_;
  std::unique_ptr<MacStatusItem> status_item_;
};

class DesktopTray {
 public:
  DesktopTray(TrayHost& host, Os os, std::filesystem::path assets_dir, TrayIconFacility* generic,
              MacStatusBarApi* mac_api = nullptr, bool dark_taskbar = false);
  ~DesktopTray();
  void start();
  // Safe from any thread and more than once.
  void stop();
  // Whether an icon or status item is shown now, so that the hidden window can be found.
  bool has_icon() const;
  // The recording state in the icon and its tooltip (`text`: "正在记录"...); any thread.
  // An icon that starts later begins with the last state shown.
  void show_state(TrayState state, const std::string& text);
  // "NorvaneAI日报助手 - <text>"
  static std::string title_for(const std::string& text);

 private:
  TrayIconSetup icon_setup();
  void start_icon();

  TrayHost& host_;
  Os os_;
  std::filesystem::path assets_dir_;
  TrayIconFacility* generic_;
  MacStatusBarApi* mac_api_;
  bool dark_taskbar_;
  mutable std::mutex mu_;
  std::unique_ptr<TrayIcon> icon_;
  std::unique_ptr<MacStatusBar> mac_status_bar_;
  bool stopped_ = false;
  TrayState state_ = TrayState::Recording;
  std::string state_text_;
  // Outlives a late host's callback after this object is gone.
  std::shared_ptr<DesktopTray*> self_ = std::make_shared<DesktopTray*>(this);
};

}  // namespace kestrel
