#pragma once
// The desktop portal's screen cast and screenshot (org.freedesktop.portal.ScreenCast,
// org.freedesktop.portal.Screenshot), spoken over the session bus with GDBus, and the
// PipeWire streams of a started session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/rgb_image.h"

namespace kestrel {

// One stream of a session as the portal describes it. Some portals report no position
// or 0,0 for every stream (xdg-desktop-portal-wlr); GNOME's are right.
struct CastStream {
  uint32_t node = 0;
  std::optional<std::pair<int, int>> position;
  std::optional<std::pair<int, int>> size;
  std::string mapping_id;
};

// The user (or the desktop) refused the screen cast; asking again may succeed.
class CastRefusedError : public CaptureError {
 public:
  using CaptureError::CaptureError;
};

// A started ScreenCast session and its streams; closing it (destruction) ends them.
class CastSession {
 public:
  virtual ~CastSession() = default;
  virtual const std::vector<CastStream>& streams() const = 0;
  // The token that restores this session without a dialog; empty when none was given.
  virtual const std::string& restore_token() const = 0;
  // The latest frame of stream `index`; waits up to `first_frame` for the first one.
  // Throws CaptureError (CaptureTimeoutError when no frame came).
  virtual void frame(size_t index, RgbImage& out, std::chrono::milliseconds first_frame) = 0;
  virtual bool ended(size_t index) const = 0;
};

class CastPortal {
 public:
  virtual ~CastPortal() = default;
  // The portal offers ScreenCast with monitor sources.
  virtual bool has_screen_cast() = 0;
  // Starts one session of monitors (hidden cursor, persisting until revoked), restoring
  // `restore_token` when not empty. Throws CastRefusedError when the user or the
  // desktop said no, CaptureError when the portal failed; `cancel` ends the wait early.
  virtual std::unique_ptr<CastSession> start_session(const std::string& restore_token,
                                                     const std::atomic<bool>& cancel) = 0;
  // One non-interactive screenshot of the whole desktop (the portal writes a file,
  // which is removed after reading). Throws CaptureError.
  virtual void screenshot(RgbImage& out) = 0;
};

// The portal on the session bus of this process ($DBUS_SESSION_BUS_ADDRESS). Nothing
// connects before the first call.
std::unique_ptr<CastPortal> make_gdbus_cast_portal();

}  // namespace kestrel
