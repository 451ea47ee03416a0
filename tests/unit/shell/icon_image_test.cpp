/*
 * Tests icon image handling: ICO and PNG decoding into RgbaImage, Lanczos resizing, the drawn
 * fallback icon, the Windows taskbar theme check, and the choice of tray image file by system,
 * theme and tray state. Helpers build images and ICO files byte by byte, so each test controls
 * exactly which entry or file is available. Giving each source its own colour lets one pixel read
 * tell which file was used.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <fstream>
#include <map>
#include <tuple>

#include "kestrel/frontend/system_tray/icon_image.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Fills the image with one colour given as 0xRRGGBBAA; the top byte goes to the first channel, so
// 0x1d2660ff is red 0x1d, green 0x26, blue 0x60, opaque.
RgbaImage solid(int w, int h, std::uint32_t rgba) {
  RgbaImage img{w, h, Bytes(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = rgba >> 24;
    img.pixels[i + 1] = (rgba >> 16) & 0xff;
    img.pixels[i + 2] = (rgba >> 8) & 0xff;
    img.pixels[i + 3] = rgba & 0xff;
  }
  return img;
}

void write_bytes(const fs::path& file, const Bytes& data) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Appends v as size little-endian bytes, the byte order of ICO and BMP header fields.
void put_le(Bytes& b, std::uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back((v >> (8 * i)) & 0xff);
}

// An ICO file whose entries hold the given images (as PNG data, as in modern icons).
Bytes make_ico(const std::vector<Bytes>& entries, const std::vector<std::pair<int, int>>& sizes) {
  Bytes ico;
  // ICO header: reserved zero, type 1 for icons, then the entry count.
  put_le(ico, 0, 2);
  put_le(ico, 1, 2);
  put_le(ico, static_cast<std::uint32_t>(entries.size()), 2);
  // Image data follows the 6-byte header and one 16-byte directory entry per image, so with two
  // entries the first data offset is 6 + 32 = 38.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Width and height are single bytes where 0 means 256, so the 256-pixel case is stored as 0.
    ico.push_back(sizes[i].first >= 256 ? 0 : sizes[i].first);
    ico.push_back(sizes[i].second >= 256 ? 0 : sizes[i].second);
    // Colour count and reserved byte as zero, one plane, 32 bits per pixel, then this entry's data
    // size and offset.
    put_le(ico, 0, 2);
    put_le(ico, 1, 2);
    put_le(ico, 32, 2);
    put_le(ico, static_cast<std::uint32_t>(entries[i].size()), 4);
    put_le(ico, offset, 4);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& e : entries) ico.insert(ico.end(), e.begin(), e.end());
  return ico;
}

// A classic 2x2 8-bit bitmap entry: palette red/blue, the AND mask hides the top-left pixel.
Bytes make_bitmap_entry() {
  Bytes b;
  // Header size 40, width 2, then the doubled height.
  put_le(b, 40, 4);
  put_le(b, 2, 4);
  put_le(b, 4, 4);  // height counts colour rows and mask rows
  put_le(b, 1, 2);
  put_le(b, 8, 2);
  // No compression; image size and resolutions left zero.
  put_le(b, 0, 4);
  put_le(b, 0, 4);
  put_le(b, 0, 4);
  put_le(b, 0, 4);
  put_le(b, 2, 4);  // colours used
  put_le(b, 0, 4);
  b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // BGRX: red, blue
  // Rows are stored bottom-up, each two-byte row of palette indices padded to 4 bytes.
  b.insert(b.end(), {1, 1, 0, 0});                  // bottom row: blue blue
  b.insert(b.end(), {0, 1, 0, 0});                  // top row: red blue
  // One mask bit per pixel, most significant bit first, rows padded to 4 bytes; a set bit hides
  // the pixel.
  b.insert(b.end(), {0, 0, 0, 0});                  // mask bottom row: all shown
  b.insert(b.end(), {0x80, 0, 0, 0});               // mask top row: first pixel hidden
  return b;
}

// Among entries, a 32-pixel one wins, then 16, else the first. The last case shows a size byte of
// 0 read as 256. Each entry's colour is offset by its side, so pixel(0,0) names the chosen entry.
TEST(IconImage, IcoPrefers32Then16ThenTheFirstEntry) {
  test::TempDir dir;
  const auto png = [](int side, std::uint32_t colour) {
    return encode_png(solid(side, side, colour));
  };
  struct Case {
    std::vector<int> sides;
    int expected_side;
  } cases[] = {
      {{48, 16, 32, 64}, 32},
      {{48, 16, 64}, 16},
      {{48, 64}, 48},
      {{256, 48}, 256},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> entries;
    std::vector<std::pair<int, int>> sizes;
    for (int side : c.sides) {
      entries.push_back(png(side, 0x10203040u + side));
      sizes.push_back({side, side});
    }
    write_bytes(dir / "t.ico", make_ico(entries, sizes));
    const auto img = load_ico_rgba(dir / "t.ico");
    EXPECT_EQ(img.width, c.expected_side);
    EXPECT_EQ(img.pixel(0, 0), 0x10203040u + c.expected_side);
  }

  write_bytes(dir / "bmp.ico", make_ico({make_bitmap_entry()}, {{2, 2}}));
  const auto bmp = load_ico_rgba(dir / "bmp.ico");
  ASSERT_EQ(bmp.width, 2);
  ASSERT_EQ(bmp.height, 2);
  // Only the alpha of the hidden pixel is checked; its colour is left open.
  EXPECT_EQ(bmp.pixel(0, 0) & 0xff, 0u);  // masked out
  // pixel gives 0xRRGGBBAA, so 0x0000ffff is opaque blue. These reads confirm that the top stored
  // row ends up at y 0 and the palette's BGRX order is undone.
  EXPECT_EQ(bmp.pixel(1, 0), 0x0000ffffu);
  EXPECT_EQ(bmp.pixel(0, 1), 0x0000ffffu);

  // The icons we ship.
  const auto shipped = load_ico_rgba(fs::path(KESTREL_SOURCE_ROOT) / "assets" / "logo.ico");
  EXPECT_EQ(shipped.width, 32);
}

// Each damaged input must raise ImageError, including an ICO whose last 10 data bytes are cut off;
// the extension picks which loader is tried.
TEST(IconImage, DamagedFilesAreErrors) {
  test::TempDir dir;
  Bytes truncated = make_ico({encode_png(solid(32, 32, 0xff0000ffu))}, {{32, 32}});
  truncated.resize(truncated.size() - 10);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty.ico", {}},
      {"notico.ico", {1, 2, 3, 4, 5, 6, 7}},
      {"noentries.ico", make_ico({}, {})},
      {"truncated.ico", truncated},
      {"junk.png", {0x89, 'P', 'N', 'G', 0, 0}},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.data);
    const auto path = dir / c.name;
    if (path.extension() == ".ico") {
      EXPECT_THROW(load_ico_rgba(path), ImageError) << c.name;
    } else {
      EXPECT_THROW(load_png_rgba(path), ImageError) << c.name;
    }
  }
  // A missing file also surfaces as ImageError.
  EXPECT_THROW(load_png_rgba(dir / "missing.png"), ImageError);
}

TEST(IconImage, LanczosScalingKeepsFlatAreasAndTransparency) {
  // A flat colour scaled up must stay exactly that colour at the sampled points, with no rounding
  // drift.
  const auto up = resize_lanczos(solid(16, 16, 0x1d2660ffu), 36, 36);
  ASSERT_EQ(up.width, 36);
  ASSERT_EQ(up.height, 36);
  for (int y = 0; y < 36; y += 7) {
    for (int x = 0; x < 36; x += 5) EXPECT_EQ(up.pixel(x, y), 0x1d2660ffu);
  }
  // Half transparent, half opaque white: no dark fringe from the transparent pixels.
  RgbaImage half = solid(8, 8, 0xffffffffu);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::fill_n(half.pixels.begin() + (y * 8 + x) * 4, 4, 0);
    }
  }
  const auto scaled = resize_lanczos(half, 20, 20);
  EXPECT_EQ(scaled.pixel(0, 10) & 0xff, 0u);
  EXPECT_EQ(scaled.pixel(19, 10), 0xffffffffu);
  // The transparent pixels hold black colour, so blending it in would darken the edge; any pixel
  // with some coverage must still read pure white.
  for (int x = 0; x < 20; ++x) {
    if ((scaled.pixel(x, 10) & 0xff) > 0) {
      EXPECT_EQ(scaled.pixel(x, 10) >> 8, 0xffffffu) << x;
    }
  }
  const auto down = resize_lanczos(solid(128, 128, 0x336699ffu), 18, 18);
  EXPECT_EQ(down.pixel(9, 9), 0x336699ffu);
}

// The drawn icon is 64 pixels with a 3-pixel ink outline spanning 12 to 52 on both axes: columns
// 12 to 14 and 50 to 52 are inked, 15 and 49 are not, and outside and centre are zero.
TEST(IconImage, DrawnIconIsAnOutlineSquare) {
  const auto img = draw_fallback_tray_icon();
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  const std::uint32_t ink = 0x1d2660ffu;  // 29, 38, 96
  struct Case {
    int x, y;
    bool inked;
  } cases[] = {
      {12, 12, true},  {52, 52, true},  {14, 30, true}, {15, 30, false}, {50, 30, true},
      {49, 30, false}, {30, 52, true},  {30, 50, true}, {30, 49, false}, {11, 12, false},
      {53, 52, false}, {32, 32, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(img.pixel(c.x, c.y), c.inked ? ink : 0u) << c.x << "," << c.y;
  }
}

// Checks the exact key and value name asked for; fail simulates a read error.
class FakeRegistry : public WindowsRegistryReader {
 public:
  std::optional<std::uint32_t> value;
  bool fail = false;
  std::optional<std::uint32_t> read_current_user_dword(const std::string& key,
                                                       const std::string& name) override {
    if (fail) throw std::runtime_error("access denied");
    EXPECT_EQ(key, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    EXPECT_EQ(name, "SystemUsesLightTheme");
    return value;
  }
};

// Dark only on Windows with SystemUsesLightTheme equal to 0; a missing value, a read error,
// another system or no reader all count as light.
TEST(IconImage, DarkTaskbarOnlyWhenWindowsSaysSo) {
  struct Case {
    Os os;
    std::optional<std::uint32_t> value;
    bool fail;
    bool dark;
  } cases[] = {
      {Os::Windows, 0, false, true},
      {Os::Windows, 1, false, false},
      {Os::Windows, std::nullopt, false, false},
      {Os::Windows, 0, true, false},
      {Os::MacOS, 0, false, false},
      {Os::Other, 0, false, false},
  };
  for (const auto& c : cases) {
    FakeRegistry reg;
    reg.value = c.value;
    reg.fail = c.fail;
    EXPECT_EQ(windows_taskbar_is_dark(c.os, &reg), c.dark);
  }
  EXPECT_FALSE(windows_taskbar_is_dark(Os::Windows, nullptr));
}

// The cases show each system's order. Windows dark tries logo_light.ico, logo.ico,
// logo_light_16x16.png, then logo_32x32.png, moving past a broken file. Windows light skips the
// light ICO for logo.ico, then logo_16x16.png, then logo_64x64.png. Other prefers logo_16x16.png.
// macOS dark here takes logo_64x64.png over the light PNG. With no usable file the drawn icon is
// used.
TEST(IconImage, TrayImageFollowsTheCandidateListsOfEachSystem) {
  // Each file gets its own colour so the chosen one can be told apart.
  const std::map<std::string, std::uint32_t> colours = {
      {"logo_light.ico", 0x01},       {"logo.ico", 0x02},       {"logo_light_32x32.png", 0x03},
      {"logo_light_16x16.png", 0x04}, {"logo_32x32.png", 0x05}, {"logo_16x16.png", 0x06},
      {"logo_64x64.png", 0x07},
  };
  auto write_asset = [&](const fs::path& dir, const std::string& name) {
    // The colour byte goes in the red channel. The side comes only from the name: 16 for 16x16
    // names and 32 otherwise, so logo_64x64.png is really 32 pixels.
    const std::uint32_t colour = (colours.at(name) << 24) | 0xff;
    const int side = name.find("16x16") != std::string::npos ? 16 : 32;
    const Bytes png = encode_png(solid(side, side, colour));
    write_bytes(dir / name, name.ends_with(".ico") ? make_ico({png}, {{side, side}}) : png);
  };
  struct Case {
    Os os;
    bool dark;
    std::vector<std::string> present;
    std::vector<std::string> broken;
    std::optional<std::string> chosen;  // nullopt: the drawn icon
  } cases[] = {
      {Os::Windows, true, {"logo_light.ico", "logo.ico", "logo_32x32.png"}, {}, "logo_light.ico"},
      {Os::Windows, true, {"logo.ico", "logo_light_16x16.png"}, {"logo_light.ico"}, "logo.ico"},
      {Os::Windows, true, {"logo_32x32.png", "logo_light_16x16.png"}, {}, "logo_light_16x16.png"},
      {Os::Windows, true, {"logo_32x32.png"}, {}, "logo_32x32.png"},
      {Os::Windows, false, {"logo_light.ico", "logo.ico"}, {}, "logo.ico"},
      {Os::Windows, false, {"logo_light.ico", "logo_16x16.png"}, {}, "logo_16x16.png"},
      {Os::Windows, false, {"logo_64x64.png"}, {}, "logo_64x64.png"},
      {Os::Other, false, {"logo.ico", "logo_16x16.png", "logo_64x64.png"}, {}, "logo_16x16.png"},
      {Os::MacOS, true, {"logo_light_32x32.png", "logo_64x64.png"}, {}, "logo_64x64.png"},
      {Os::Other, false, {}, {}, std::nullopt},
      {Os::Other, false, {"logo_64x64.png"}, {"logo_32x32.png"}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& name : c.present) write_asset(dir.path(), name);
    // Broken files exist under candidate names but don't decode.
    for (const auto& name : c.broken) write_bytes(dir / name, {'b', 'a', 'd'});
    const auto img = make_tray_icon_image(c.os, dir.path(), c.dark);
    if (c.chosen) {
      EXPECT_EQ(img.pixel(0, 0), (colours.at(*c.chosen) << 24) | 0xff) << *c.chosen;
    } else {
      EXPECT_EQ(img.width, 64);
      EXPECT_EQ(img.pixel(12, 12), 0x1d2660ffu);
    }
  }
}

// On Linux each state first looks for its own file, with a dark panel using the logo_light_
// variant. Otherwise the recording picture is used with a badge.
TEST(IconImage, StatePicturesComeFromTheirFilesOrGetABadge) {
  test::TempDir dir;
  write_bytes(dir.path() / "logo_32x32.png", encode_png(solid(32, 32, 0x102030ff)));
  write_bytes(dir.path() / "logo_paused_32x32.png", encode_png(solid(32, 32, 0x405060ff)));
  write_bytes(dir.path() / "logo_light_problem_32x32.png", encode_png(solid(32, 32, 0x708090ff)));
  write_bytes(dir.path() / "logo_problem_32x32.png", {'b', 'a', 'd'});
  auto image = [&](TrayState state, bool dark) {
    return make_tray_icon_image(Os::Linux, dir.path(), dark, state);
  };
  EXPECT_EQ(image(TrayState::Recording, false).pixel(31, 31), 0x102030ffu);
  EXPECT_EQ(image(TrayState::Paused, false).pixel(31, 31), 0x405060ffu);
  EXPECT_EQ(image(TrayState::Problem, true).pixel(31, 31), 0x708090ffu);
  // A damaged state file, and a dark panel's missing one: the recording picture with
  // the badge in its lower right corner (red for a problem, amber for a pause); the
  // top left stays as it was.
  for (auto [state, dark, ground] : {std::tuple{TrayState::Problem, false, 0xdc2828ffu},
                                     std::tuple{TrayState::Paused, true, 0xf0a000ffu}}) {
    const RgbaImage badge = image(state, dark);
    EXPECT_EQ(badge.pixel(0, 0), 0x102030ffu);
    // (23, 29) lies inside the badge in the lower right of the 32-pixel picture.
    EXPECT_EQ(badge.pixel(23, 29), ground);
  }
}

}  // namespace
}  // namespace kestrel
