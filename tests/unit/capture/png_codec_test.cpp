#include <gtest/gtest.h>
#include <spng.h>

#include <random>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/backend/capture/png_codec.h"

namespace kestrel {
namespace {

RgbImage image_of(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  RgbImage img;
  img.resize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  }
  return img;
}

// Encodes with libspng in a given colour type, to feed the decoder the forms that other
// programs write.
std::string spng_encode(const std::vector<uint8_t>& raw, uint32_t w, uint32_t h, uint8_t type,
                        uint8_t depth, const std::vector<spng_plte_entry>& palette = {}) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, depth, type, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(palette.size());
    std::copy(palette.begin(), palette.end(), plte.entries);
    spng_set_plte(ctx, &plte);
  }
  int rc = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(rc, 0) << spng_strerror(rc);
  size_t size = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &size, &err);
  std::string out(static_cast<char*>(buf), size);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(PngEncoder, DecodesToExactlyTheSamePixels) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    RgbImage img;
  } cases[] = {
      {"one pixel", image_of(1, 1, [](int, int) { return 0x123456u; })},
      {"flat", image_of(33, 17, [](int, int) { return 0xffffffu; })},
      {"noise", image_of(61, 23, [&](int, int) { return static_cast<uint32_t>(rng()); })},
      {"gradient",
       image_of(300, 40, [](int x, int y) { return uint32_t(x) << 16 | y << 8 | (x ^ y); })},
      // Rows of few colours (stored unfiltered) next to rows of many (filtered).
      {"mixed rows", image_of(280, 12,
                              [&](int x, int y) {
                                return y % 3 ? static_cast<uint32_t>(rng())
                                             : ((x / 8) % 2 ? 0x1e1e1eu : 0xd4d4d4u);
                              })},
      {"tall", image_of(2, 500, [](int x, int y) { return uint32_t(y * 31 + x); })},
  };
  PngEncoder enc;  // one encoder for all: buffers carry over between frames
  for (const auto& c : cases) {
    std::string png = enc.encode(c.img);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.name;
    // Truecolour, 8 bits: byte 25 of the file is the colour type.
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    EXPECT_EQ(decode_png_rgb(png), c.img) << c.name;
  }
  // A row stride wider than the row (a grab buffer with padding).
  RgbImage base = image_of(5, 3, [](int x, int y) { return uint32_t(x * 50 + y); });
  std::vector<uint8_t> padded;
  for (int y = 0; y < 3; ++y) {
    padded.insert(padded.end(), base.pixels.begin() + y * 15, base.pixels.begin() + y * 15 + 15);
    padded.insert(padded.end(), {9, 9, 9, 9});
  }
  EXPECT_EQ(decode_png_rgb(enc.encode(padded.data(), 5, 3, 19)), base);
  EXPECT_THROW(enc.encode(nullptr, 0, 0, 0), std::invalid_argument);
}

TEST(PngEncoder, ScreenLikeContentCompressesWell) {
  // Text-like stripes of two colours: far below the raw size.
  RgbImage img = image_of(
      400, 300, [](int x, int y) { return ((x / 3 + y / 5) % 7 == 0) ? 0x000000u : 0xf5f5f5u; });
  PngEncoder enc;
  EXPECT_LT(enc.encode(img).size(), img.pixels.size() / 50);
}

TEST(PngDecoder, ConvertsOtherFormatsToRgb) {
  // RGBA: alpha is dropped, colours kept.
  std::vector<uint8_t> rgba = {10, 20, 30, 0, 40, 50, 60, 255};
  EXPECT_EQ(decode_png_rgb(spng_encode(rgba, 2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8)).pixels,
            (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  // Grey.
  EXPECT_EQ(decode_png_rgb(spng_encode({0, 128, 255}, 3, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8)).pixels,
            (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
  // Palette.
  std::vector<spng_plte_entry> palette = {{1, 2, 3, 0}, {200, 100, 50, 0}};
  EXPECT_EQ(decode_png_rgb(spng_encode({1, 0}, 2, 1, SPNG_COLOR_TYPE_INDEXED, 8, palette)).pixels,
            (std::vector<uint8_t>{200, 100, 50, 1, 2, 3}));
  // 16 bits per sample (given to the encoder in host order): the high byte.
  std::vector<uint8_t> deep = {0x34, 0x12, 0xcd, 0xab, 0xff, 0xff};
  EXPECT_EQ(decode_png_rgb(spng_encode(deep, 1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16)).pixels,
            (std::vector<uint8_t>{0x12, 0xab, 0xff}));
}

TEST(PngDecoder, DamagedInputIsADecodeError) {
  PngEncoder enc;
  std::string good = enc.encode(image_of(8, 8, [](int x, int) { return uint32_t(x); }));
  std::string flipped = good;
  flipped[40] ^= 0x55;  // inside IDAT: the checksum no longer matches
  for (const std::string& bad :
       {std::string(), std::string("GIF89a"), good.substr(0, 30), flipped}) {
    EXPECT_THROW(decode_png_rgb(bad), ImageDecodeError);
  }
}

TEST(DataUrl, StandardBase64WithoutLineBreaks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.out);
    EXPECT_EQ(png_to_data_url(c.in), "data:image/png;base64," + c.out);
  }
  std::string big(100000, '\x07');
  std::string b64 = base64_encode(big);
  EXPECT_EQ(b64.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kestrel
