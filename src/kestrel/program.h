#pragma once
// The program's parts wired together: folders, the one cloud client, the settings cache,
// screen capture, the model client, the recorder, reports, updates, start at login, and
// the desktop API around them. Built once by the entry; tests build their own rigs.
// The system's own pieces come from the entry of each system (ProgramFacilities).
#include <functional>
#include <memory>
#include <string>

#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/platform/registry_api.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/desktop_backend.h"
#include "kestrel/frontend/system_tray/return_key_listener.h"
#include "kestrel/native/device_facts.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/native/raw_key_events.h"
#include "kestrel/native/windows/keyboard_hook_api.h"
#include "kestrel/util/clock.h"

namespace kestrel {

// What differs between systems. Owned pieces move into the Program; the rest must outlive it.
struct ProgramFacilities {
  PathInputs path_inputs;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<ProcessRunner> processes;
  DeviceFacts device_facts;
  // The screens, given the process runner, the folders and the privacy rules to enforce.
  std::function<std::unique_ptr<HostScreenCapture>(ProcessRunner&, const AppPaths&, PrivacyRules*)>
      make_screen_capture;
  // Start at login; none: the system offers no registry (everything but Windows).
  std::unique_ptr<RegistryApi> registry;
  // The Return-key listener's facility (Windows: user32; Linux on X11: raw keys) and, when
  // there is none, why.
  std::unique_ptr<windows::User32KeyboardApi> user32_keyboard;
  std::unique_ptr<RawKeyEventSource> raw_keys;
  std::string key_unsupported_reason;
};

class Program {
 public:
  // Computes the folders, creates the data folder, and creates the cloud client with the
  // stored sign-in state (what happens before the entry's own steps).
  Program(Clock& clock, ProgramFacilities facilities);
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
