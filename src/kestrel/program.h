#pragma once
// The program's parts wired together: folders, the one cloud client, the settings cache,
// screen capture, the model client, the recorder, reports, updates, start at login, and
// the desktop API around them. Built once by the entry; tests build their own rigs.
#include <memory>
#include <string>

#include "kestrel/backend/runtime/paths.h"
#include "kestrel/desktop_backend.h"
#include "kestrel/util/clock.h"

namespace kestrel {

class Program {
 public:
  // Computes the folders, creates the data folder, and creates the cloud client with the
  // stored sign-in state (what happens before the entry's own steps).
  explicit Program(Clock& clock);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const AppPaths& paths() const;
  // The desktop session and the capture and idle facilities chosen for it, for the log.
  std::string session_line() const;
  void ensure_log_dir();
  // Renews an enabled start-at-login registration; may throw (the entry ignores it).
  void refresh_autostart();
  // The recorder (reads its settings and idle buffer) and the desktop API around it.
  // The returned object must go before this Program does.
  std::unique_ptr<DesktopBackend> create_backend();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kestrel
