#pragma once
// The generic tray icon on Linux: an AppIndicator (StatusNotifierItem, with the library's
// own XEmbed fallback). Its menu runs on the GTK main thread.
#include <memory>
#include <optional>
#include <string>

#include "kestrel/frontend/system_tray/desktop_tray.h"

namespace kestrel {

class AppIndicatorTrayFacility final : public TrayIconFacility {
 public:
  std::string name() const override { return "libayatana-appindicator3"; }
  // Unavailable when the desktop has neither a StatusNotifierWatcher on the session bus
  // nor an XEmbed system tray, since the icon would show nowhere.
  std::optional<std::string> unavailable_reason() const override;
  std::unique_ptr<TrayIcon> start(TrayIconSetup setup) override;
  // Watches the session bus for a StatusNotifierWatcher (a panel that starts later).
  void watch_for_host(std::function<void()> on_available) override;
  ~AppIndicatorTrayFacility() override;

 private:
  unsigned watch_id_ = 0;
};

}  // namespace kestrel
