#pragma once
// A screen image as the capture code passes it around: 8-bit red, green, blue per
// pixel, rows top to bottom with no padding.
#include <cstdint>
#include <vector>

namespace kestrel {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3 bytes

  // Sets the size; the pixel buffer keeps its capacity so a grabber can reuse it.
  void resize(int w, int h) {
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  }
  bool operator==(const RgbImage&) const = default;
};

}  // namespace kestrel
