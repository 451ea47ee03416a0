#pragma once
// PNG encoding of screen images and the data URL form in which images travel to the
// model.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/native/rgb_image.h"

struct libdeflate_compressor;

namespace kestrel {

// The deflate level used for screenshots: libdeflate at level 9, chosen with
// bench/capture_bench over zlib level 9 (libpng, libspng, Pillow). On screen frames of
// text, code, spreadsheets and photographs it gives 5 to 19 per cent fewer bytes than
// Pillow's compress_level=9 on every frame, in about a third of its time; zlib at level 9
// costs as much time as Pillow whatever the row filters.
inline constexpr int kPngCompressionLevel = 9;

// Encodes RGB images as 8-bit truecolour PNG (no alpha). One encoder keeps its
// compressor and row buffers from frame to frame, so a steady stream of screenshots
// allocates nothing but the results. Not thread-safe: one encoder per thread.
class PngEncoder {
 public:
  explicit PngEncoder(int level = kPngCompressionLevel);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  std::string encode(const RgbImage& image);
  // `stride` is the distance in bytes between the starts of two rows (>= width * 3).
  std::string encode(const uint8_t* rgb, int width, int height, size_t stride);

 private:
  void filter_rows(const uint8_t* rgb, int width, int height, size_t stride);

  libdeflate_compressor* compressor_ = nullptr;
  std::vector<uint8_t> filtered_;    // filter byte + filtered row, for every row
  std::vector<uint8_t> compressed_;  // the zlib stream of filtered_
  std::vector<uint8_t> candidates_;  // four filtered versions of one row
  std::vector<uint8_t> zero_row_;    // the row above the first row
  std::vector<uint32_t> colour_keys_, colour_stamps_;
  uint32_t stamp_ = 0;
};

// Decodes any PNG (palette, grey, alpha, 16-bit) to 8-bit RGB; alpha is dropped.
// Throws ImageDecodeError when the bytes are not a readable PNG.
RgbImage decode_png_rgb(std::string_view png);

// Standard Base64 (+ and /, = fill, no line breaks).
std::string base64_encode(std::string_view bytes);

// "data:image/png;base64," followed by the Base64 text of the bytes.
std::string png_to_data_url(std::string_view png_bytes);

}  // namespace kestrel
