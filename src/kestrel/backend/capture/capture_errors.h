#pragma once
// The failures of a capture. The recorder tells a selection error (nothing to capture
// by the user's choice) apart from every other failure (the screen could not be read).
#include "kestrel/util/error_text.h"

namespace kestrel {

// The selected monitors do not name any listed monitor.
class SelectionError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "SelectionError"; }
};

// The screen could not be read: no monitor, a failed system call or command.
class CaptureError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "CaptureError"; }
};

// A screenshot command ran past its time-out.
class CaptureTimeoutError : public CaptureError {
 public:
  using CaptureError::CaptureError;
  const char* kind() const noexcept override { return "TimeoutExpired"; }
};

// The desktop gives no screen image until the user grants screen recording (Wayland's
// ScreenCast portal); the capture waits instead of failing.
class CapturePermissionError : public CaptureError {
 public:
  using CaptureError::CaptureError;
  const char* kind() const noexcept override { return "CapturePermissionError"; }
};

// A screenshot file is not a PNG image that can be read.
class ImageDecodeError : public CaptureError {
 public:
  using CaptureError::CaptureError;
  const char* kind() const noexcept override { return "ImageDecodeError"; }
};

// Every selected monitor is hidden by the user's privacy rules: nothing may be sent.
class PrivacyExcludedError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "PrivacyExcluded"; }
};

}  // namespace kestrel
