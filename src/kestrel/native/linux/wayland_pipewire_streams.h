#pragma once
// The video streams a ScreenCast session hands out, read from PipeWire: one stream per
// monitor, each keeping its latest frame, because a compositor sends a new frame only
// when the screen changes and a still screen must still be captured.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/native/rgb_image.h"

namespace kestrel {

// Where the colours sit in one pixel of a packed frame.
struct PackedPixelFormat {
  int bytes_per_pixel = 4;
  int red = 2, green = 1, blue = 0;  // byte offsets within the pixel
};

// Copies a packed frame (rows `stride` bytes apart) into `out` as RGB. The caller makes
// sure the source holds `height` rows of `width` pixels.
void packed_frame_to_rgb(const PackedPixelFormat& format, const uint8_t* pixels, int stride,
                         int width, int height, RgbImage& out);

class PipeWireStreams {
 public:
  // Connects to the PipeWire remote the portal opened (`fd`, owned from now on) and
  // starts one stream per node. Throws CaptureError when PipeWire cannot be reached.
  PipeWireStreams(int fd, const std::vector<uint32_t>& nodes);
  ~PipeWireStreams();
  PipeWireStreams(const PipeWireStreams&) = delete;
  PipeWireStreams& operator=(const PipeWireStreams&) = delete;

  size_t size() const;
  // The latest frame of stream `index` as RGB, waiting up to `first_frame` when none has
  // come yet. Throws CaptureTimeoutError when none comes, CaptureError when the stream
  // has ended (the session was closed or the monitor went away).
  void latest_frame(size_t index, RgbImage& out, std::chrono::milliseconds first_frame);
  // The stream has ended or failed; it sends nothing any more.
  bool ended(size_t index) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
