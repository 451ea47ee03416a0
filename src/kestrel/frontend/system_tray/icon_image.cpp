/*
 * Turns the icon files in an assets directory into RGBA images for the tray. PNG is decoded with
 * libspng, and ICO entries are parsed by hand, either as embedded PNG or as a BMP bitmap with a
 * palette and an AND mask. resize_lanczos scales with a separable Lanczos-3 filter over
 * premultiplied alpha, and encode_png turns an image back into PNG bytes. make_tray_icon_image
 * picks a file by system and taskbar shade, falls back through lists of names to a drawn square,
 * and paints a state badge when no state picture exists. Decoding errors are thrown as ImageError,
 * and the tray-facing functions catch them and move on.
 */
#include "kestrel/frontend/system_tray/icon_image.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Frees the libspng context on every exit path, including the throws in the decoder and encoder.
struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// Reads the whole file into memory; only a failure to open throws here.
Bytes read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ImageError("无法打开图像文件 " + file.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Assembles the value from the last byte down, so the bytes 0x34 0x12 read with size 2 give
// 0x1234. Throws when the span runs past the end.
std::uint32_t read_le(const Bytes& data, size_t offset, int size) {
  if (offset + size > data.size()) throw ImageError("ICO 数据不完整");
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | data[offset + i];
  return value;
}

// One bitmap image of an ICO file: a BITMAPINFOHEADER, the palette, the colour rows
// (bottom up) and the 1-bit transparency mask, both padded to 4 bytes per row.
RgbaImage decode_ico_bitmap(const Bytes& data, size_t offset, size_t size) {
  // The bitmap must hold at least the 40-byte header. It is copied out so that all later offsets
  // are relative to its start.
  if (offset + size > data.size() || size < 40) throw ImageError("ICO 位图数据不完整");
  Bytes bmp(data.begin() + offset, data.begin() + offset + size);
  const std::uint32_t header_size = read_le(bmp, 0, 4);
  const int width = static_cast<std::int32_t>(read_le(bmp, 4, 4));
  const int double_height = static_cast<std::int32_t>(read_le(bmp, 8, 4));
  const int bits = static_cast<int>(read_le(bmp, 14, 2));
  const std::uint32_t compression = read_le(bmp, 16, 4);
  std::uint32_t colours_used = read_le(bmp, 32, 4);
  // The height field counts the colour rows plus the mask rows, so a 32x32 image stores 64 here.
  const int height = double_height / 2;
  if (header_size < 40 || width <= 0 || height <= 0 || width > 1024 || height > 1024) {
    throw ImageError("ICO 位图尺寸无效");
  }
  if (compression != 0) throw ImageError("不支持压缩的 ICO 位图");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    throw ImageError("不支持的 ICO 位深");
  }
  size_t pos = header_size;
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bits <= 8) {
    // A zero colour count means a full palette: 2 entries for 1 bit, 16 for 4 bits and 256 for 8.
    if (colours_used == 0) colours_used = 1u << bits;
    if (colours_used > 256) throw ImageError("ICO 调色板无效");
    for (std::uint32_t i = 0; i < colours_used; ++i, pos += 4) {
      if (pos + 4 > bmp.size()) throw ImageError("ICO 调色板不完整");
      // Palette entries are stored as blue, green, red and a padding byte, so they are reordered
      // to RGB.
      palette.push_back({bmp[pos + 2], bmp[pos + 1], bmp[pos]});
    }
  }
  // Rows are padded to whole 32-bit words. A 20-pixel row at 4 bits is 80 bits, rounded up to 96,
  // so 12 bytes; the mask row of the same width is 20 bits, rounded up to 32, so 4 bytes.
  const size_t row_bytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  const size_t mask_row_bytes = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t colour_start = pos;
  const size_t mask_start = colour_start + row_bytes * height;
  // The colour rows must be complete, but the mask may be short or absent; then every pixel keeps
  // the alpha from its colour data.
  if (mask_start > bmp.size()) throw ImageError("ICO 位图数据不完整");
  const bool has_mask = mask_start + mask_row_bytes * height <= bmp.size();

  RgbaImage image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom up, so output row y reads stored row height - 1 - y.
    const std::uint8_t* row = bmp.data() + colour_start + row_bytes * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* out = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      if (bits == 32 || bits == 24) {
        const std::uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = bits == 32 ? p[3] : 255;
      } else {
        // Packed indices start at the most significant bit. With 4 bits, x = 3 is bit 12, which is
        // in byte 1 with shift 8 - 4 - 4 = 0, so the low nibble.
        const size_t bit = static_cast<size_t>(x) * bits;
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const unsigned index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        if (index >= palette.size()) throw ImageError("ICO 调色板索引无效");
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        out[3] = 255;
      }
      // 32-bit bitmaps keep their own alpha and ignore the mask; in the others, a set mask bit
      // makes the pixel fully transparent.
      if (has_mask && bits != 32) {
        const std::uint8_t* mask = bmp.data() + mask_start + mask_row_bytes * (height - 1 - y);
        if ((mask[x / 8] >> (7 - x % 8)) & 1) out[3] = 0;
      }
    }
  }
  return image;
}

// The normalised sinc, sin(pi x) / (pi x), with its limit 1 at zero.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) {
  return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
}

struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Weights of the input samples that make each output sample along one axis.
std::vector<Taps> lanczos_taps(int in_size, int out_size) {
  // scale is input samples per output sample. When shrinking, filter_scale widens the kernel so
  // that each output averages enough inputs; when enlarging, the support stays at 3 input samples
  // per side. For 32 to 36 pixels, scale is 0.889 and support is 3.
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  std::vector<Taps> taps(out_size);
  for (int i = 0; i < out_size; ++i) {
    // The centre of output pixel i in input coordinates: for 32 to 36, i = 0 gives 0.444.
    const double center = (i + 0.5) * scale;
    // The tap range is clipped to the image. For centre 0.444 and support 3, lo = max(0, -2) = 0
    // and hi = min(32, 3) = 3, giving taps 0 to 2. Near the edges fewer taps remain, so the
    // renormalisation below keeps the weights summing to 1.
    const int lo = std::max(0, static_cast<int>(center - support + 0.5));
    const int hi = std::min(in_size, static_cast<int>(center + support + 0.5));
    Taps& t = taps[i];
    t.first = lo;
    double total = 0;
    for (int j = lo; j < hi; ++j) {
      // j + 0.5 is the centre of input sample j, so the argument is the distance between the two
      // centres in kernel units.
      const double w = lanczos3((j - center + 0.5) / filter_scale);
      t.weights.push_back(w);
      total += w;
    }
    // A zero total leaves the weights as they are instead of dividing by zero.
    if (total != 0) {
      for (double& w : t.weights) w /= total;
    }
  }
  return taps;
}

// Rounds to the nearest integer, then clamps, so -3.2 gives 0 and 255.6 gives 255.
std::uint8_t clamp_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// There is no bounds check, so x and y must lie inside the image. Red goes to the top byte: the
// pixel 255, 0, 0, 255 returns 0xFF0000FF.
std::uint32_t RgbaImage::pixel(int x, int y) const {
  const std::uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

RgbaImage decode_png_rgba(const Bytes& data) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) throw ImageError("PNG 解码器无法创建");
  // Images wider or taller than 8192 pixels are refused by the decoder.
  spng_set_image_limits(ctx.get(), 8192, 8192);
  if (int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size()); rc != 0) {
    throw ImageError(std::string("PNG 数据无效：") + spng_strerror(rc));
  }
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) {
    throw ImageError(std::string("PNG 数据无效：") + spng_strerror(rc));
  }
  size_t size = 0;
  // The buffer is sized for 8-bit RGBA output, 4 bytes per pixel, whatever the file's own format.
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0) {
    throw ImageError(std::string("PNG 数据无效：") + spng_strerror(rc));
  }
  RgbaImage image{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), Bytes(size)};
  // SPNG_DECODE_TRNS turns a tRNS transparency chunk into the alpha channel.
  if (int rc =
          spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0) {
    throw ImageError(std::string("PNG 解码失败：") + spng_strerror(rc));
  }
  return image;
}

RgbaImage load_png_rgba(const std::filesystem::path& file) {
  return decode_png_rgba(read_file(file));
}

Bytes encode_png(const RgbaImage& image) {
  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw ImageError("PNG 编码器无法创建");
  // Encoding goes to a buffer held by libspng, which is taken out after the final chunk.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (int rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE);
      rc != 0) {
    throw ImageError(std::string("PNG 编码失败：") + spng_strerror(rc));
  }
  size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  if (!buffer || error) throw ImageError("PNG 编码失败");
  Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  // After spng_get_png_buffer the buffer belongs to the caller, so it is freed once copied.
  std::free(buffer);
  return out;
}

RgbaImage load_ico_rgba(const std::filesystem::path& file) {
  const Bytes data = read_file(file);
  // An icon directory starts with a reserved word of 0 and a type of 1.
  if (read_le(data, 0, 2) != 0 || read_le(data, 2, 2) != 1) throw ImageError("不是 ICO 文件");
  const std::uint32_t count = read_le(data, 4, 2);
  if (count == 0) throw ImageError("ICO 文件没有图像");
  struct Entry {
    int width, height;
    std::uint32_t size, offset;
  };
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Directory entries are 16 bytes each after the 6-byte header: byte 0 is the width, byte 1 the
    // height, and bytes 8 and 12 the data size and offset. A stored 0 means 256 pixels.
    const size_t at = 6 + 16 * static_cast<size_t>(i);
    const int w = static_cast<int>(read_le(data, at, 1));
    const int h = static_cast<int>(read_le(data, at + 1, 1));
    entries.push_back(
        {w == 0 ? 256 : w, h == 0 ? 256 : h, read_le(data, at + 8, 4), read_le(data, at + 12, 4)});
  }
  auto find_size = [&](int side) {
    return std::find_if(entries.begin(), entries.end(),
                        [side](const Entry& e) { return e.width == side && e.height == side; });
  };
  // Preference order: 32x32, then 16x16, then the first entry listed.
  auto chosen = find_size(32);
  if (chosen == entries.end()) chosen = find_size(16);
  if (chosen == entries.end()) chosen = entries.begin();
  if (static_cast<size_t>(chosen->offset) + chosen->size > data.size()) {
    throw ImageError("ICO 数据不完整");
  }
  static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G'};
  // An entry that starts with the PNG signature is decoded as PNG; anything else is parsed as a
  // bitmap without a file header.
  if (chosen->size >= 4 && std::equal(std::begin(png_signature), std::end(png_signature),
                                      data.begin() + chosen->offset)) {
    return decode_png_rgba(
        Bytes(data.begin() + chosen->offset, data.begin() + chosen->offset + chosen->size));
  }
  return decode_ico_bitmap(data, chosen->offset, chosen->size);
}

RgbaImage resize_lanczos(const RgbaImage& image, int width, int height) {
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) {
    throw ImageError("图像尺寸无效");
  }
  // Premultiplied, so transparent pixels do not bleed their colour into the edges.
  const size_t in_pixels = static_cast<size_t>(image.width) * image.height;
  // Colour channels are multiplied by alpha in the range 0 to 1, while alpha stays in 0 to 255.
  // For example, 200, 100, 0 at alpha 128 become about 100.4, 50.2 and 0.
  std::vector<double> src(in_pixels * 4);
  for (size_t i = 0; i < in_pixels; ++i) {
    const double a = image.pixels[i * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) src[i * 4 + c] = image.pixels[i * 4 + c] * a;
    src[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  // The horizontal pass writes mid at the new width and the old height, and the vertical pass then
  // reads mid to produce the final rows.
  const auto htaps = lanczos_taps(image.width, width);
  std::vector<double> mid(static_cast<size_t>(width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Taps& t = htaps[x];
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (size_t k = 0; k < t.weights.size(); ++k) {
          v += t.weights[k] * src[(static_cast<size_t>(y) * image.width + t.first + k) * 4 + c];
        }
        mid[(static_cast<size_t>(y) * width + x) * 4 + c] = v;
      }
    }
  }
  const auto vtaps = lanczos_taps(image.height, height);
  RgbaImage out{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const Taps& t = vtaps[y];
    for (int x = 0; x < width; ++x) {
      double v[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const double* p = &mid[((t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) v[c] += t.weights[k] * p[c];
      }
      std::uint8_t* o = out.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      // Dividing by alpha / 255 restores straight colour. Ringing outside 0 to 255 is clamped, and
      // a fully transparent result gets colour 0.
      const double alpha = std::clamp(v[3], 0.0, 255.0);
      o[3] = clamp_byte(alpha);
      for (int c = 0; c < 3; ++c) o[c] = alpha > 0 ? clamp_byte(v[c] / (alpha / 255.0)) : 0;
    }
  }
  return out;
}

// A fixed-colour frame on a transparent ground: pixels 12 to 14 and 50 to 52 on each axis form its
// 3-pixel sides.
RgbaImage draw_fallback_tray_icon() {
  RgbaImage image{64, 64, Bytes(64 * 64 * 4, 0)};
  constexpr int lo = 12, hi = 52, line = 3;
  for (int y = lo; y <= hi; ++y) {
    for (int x = lo; x <= hi; ++x) {
      const bool on_outline = x < lo + line || x > hi - line || y < lo + line || y > hi - line;
      if (!on_outline) continue;
      std::uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * 64 + x) * 4;
      p[0] = 29;
      p[1] = 38;
      p[2] = 96;
      p[3] = 255;
    }
  }
  return image;
}

// Only a value that is present and equal to 0 counts as dark. A missing value, any other value or
// a thrown read all give false.
bool windows_taskbar_is_dark(Os os, WindowsRegistryReader* registry) {
  if (os != Os::Windows || registry == nullptr) return false;
  try {
    const auto value = registry->read_current_user_dword(
        "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        "SystemUsesLightTheme");
    return value.has_value() && *value == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// On Windows, ICO files are tried first, then size-specific PNGs chosen by taskbar shade. Every
// system then tries the plain PNG list, and the drawn square ends the chain.
RgbaImage recording_tray_icon_image(Os os, const std::filesystem::path& assets_dir,
                                    bool dark_taskbar) {
  auto exists = [&](const char* name) {
    std::error_code ec;
    return std::filesystem::exists(assets_dir / name, ec);
  };
  // The first existing PNG of a list is the choice; a damaged one falls through to the
  // next list (and finally to the drawn icon) instead of leaving the tray without image.
  auto first_png = [&](std::initializer_list<const char*> names) -> std::optional<RgbaImage> {
    for (const char* name : names) {
      if (!exists(name)) continue;
      try {
        return load_png_rgba(assets_dir / name);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  auto ico = [&](const char* name) -> std::optional<RgbaImage> {
    if (!exists(name)) return std::nullopt;
    try {
      return load_ico_rgba(assets_dir / name);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  if (os == Os::Windows) {
    if (dark_taskbar) {
      for (const char* name : {"logo_light.ico", "logo.ico"}) {
        if (auto image = ico(name)) return *image;
      }
      if (auto image = first_png({"logo_light_32x32.png", "logo_light_16x16.png", "logo_32x32.png",
                                  "logo_16x16.png"})) {
        return *image;
      }
    } else {
      if (auto image = ico("logo.ico")) return *image;
      if (auto image = first_png({"logo_32x32.png", "logo_16x16.png"})) return *image;
    }
  }
  // On Windows this repeats names already tried; on every other system it is the only list of
  // files tried.
  if (auto image = first_png({"logo_32x32.png", "logo_16x16.png", "logo_64x64.png"})) {
    return *image;
  }
  return draw_fallback_tray_icon();
}

// Recording maps to an empty name, but make_tray_icon_image never builds a file name for that
// state.
const char* state_name(TrayState state) {
  switch (state) {
    case TrayState::Paused:
      return "paused";
    case TrayState::Problem:
      return "problem";
    case TrayState::Recording:
      break;
  }
  return "";
}

}  // namespace

RgbaImage add_state_badge(RgbaImage image, TrayState state) {
  // The recording state and an empty image are returned unchanged.
  if (state == TrayState::Recording || image.width <= 0 || image.height <= 0) return image;
  // Amber for a pause the user chose, red for a problem: readable on light and dark panels
  // alike, with a white mark inside.
  const std::uint8_t ground[3] = {
      state == TrayState::Paused ? std::uint8_t{240} : std::uint8_t{220},
      state == TrayState::Paused ? std::uint8_t{160} : std::uint8_t{40},
      state == TrayState::Paused ? std::uint8_t{0} : std::uint8_t{40}};
  // The badge radius is a quarter of the shorter side, and its centre is inset by the radius plus
  // 2%. On 32x32 this gives r = 8 and a centre at 23.36, 23.36.
  const int size = std::min(image.width, image.height);
  const double r = size * 0.25;
  const double cx = image.width - r - size * 0.02;
  const double cy = image.height - r - size * 0.02;
  // Blends rgb over the pixel by cover, clipped to at most 1, and raises alpha by the same
  // fraction; pixels off the image and non-positive cover are ignored.
  auto put = [&](int x, int y, const std::uint8_t* rgb, double cover) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || cover <= 0) return;
    cover = std::min(cover, 1.0);
    std::uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (rgb[c] - p[c]) * cover);
    p[3] = static_cast<std::uint8_t>(p[3] + (255 - p[3]) * cover);
  };
  const std::uint8_t white[3] = {255, 255, 255};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Coverage is r + 0.5 - d: distances below r - 0.5 are fully covered and those above r + 0.5
      // not at all, so with r = 8 a pixel at d = 8.2 gets 0.3.
      put(x, y, ground, r + 0.5 - d);  // the edge pixel is covered in part
      // Only pixels wholly inside the circle can carry the white mark.
      if (d > r - 0.5) continue;
      const double ax = std::abs(dx);
      bool mark = false;
      if (state == TrayState::Paused) {
        // Two upright bars.
        mark = std::abs(dy) <= r * 0.5 && ax >= r * 0.18 && ax <= r * 0.48;
      } else {
        // An exclamation mark: a bar and a dot below it.
        mark = ax <= r * 0.16 &&
               ((dy >= -r * 0.62 && dy <= r * 0.18) || (dy >= r * 0.36 && dy <= r * 0.64));
      }
      // The mark is painted at full cover over the ground colour just laid.
      if (mark) put(x, y, white, 1.0);
    }
  }
  return image;
}

RgbaImage make_tray_icon_image(Os os, const std::filesystem::path& assets_dir, bool dark_taskbar,
                               TrayState state) {
  // A paused state on a dark taskbar looks for logo_light_paused_32x32.png; the recording state
  // never looks for a state file.
  if (state != TrayState::Recording) {
    // The drawn pictures of the state, for a dark or a light panel.
    const std::string name =
        std::string(dark_taskbar ? "logo_light_" : "logo_") + state_name(state) + "_32x32.png";
    std::error_code ec;
    if (std::filesystem::exists(assets_dir / name, ec)) {
      try {
        return load_png_rgba(assets_dir / name);
      } catch (const std::exception&) {
        // A damaged file: the badge below still tells the state.
      }
    }
  }
  // Reached for the recording state, or when no state picture loads; add_state_badge leaves the
  // recording picture as it is.
  return add_state_badge(recording_tray_icon_image(os, assets_dir, dark_taskbar), state);
}

}  // namespace kestrel
