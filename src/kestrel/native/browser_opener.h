#pragma once
// Opens a page that this program serves in the user's default browser: as an app-style
// window (no tabs or address bar) where that browser offers one, otherwise as a tab.
// Each platform has one backend; this is the only place the browser window needs the OS.
#include <memory>
#include <string>

namespace kestrel {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Starts the browser and returns without waiting for it; throws when nothing could be
  // started. The address may carry a secret: it must never be written to a log.
  virtual void open(const std::string& url) = 0;
};

}  // namespace kestrel
