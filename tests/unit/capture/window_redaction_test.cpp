#include <gtest/gtest.h>

#include <algorithm>

#include "capture_fakes.h"
#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/window_redaction.h"
#include "kestrel/native/monitor_layout.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

NativeWindow win(int left, int top, int width, int height, const char* title, bool visible = true) {
  NativeWindow w;
  w.left = left;
  w.top = top;
  w.width = width;
  w.height = height;
  w.title = title;
  w.visible = visible;
  return w;
}

long long total_area(const std::vector<PixelRect>& pieces) {
  long long sum = 0;
  for (const auto& p : pieces) sum += p.area();
  return sum;
}

bool covers(const std::vector<PixelRect>& pieces, int x, int y) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const PixelRect& p) {
    return x >= p.left && x < p.right() && y >= p.top && y < p.bottom();
  });
}

TEST(WindowRedaction, VisiblePartsRespectWindowsAbove) {
  struct Case {
    const char* name;
    std::vector<NativeWindow> windows;  // bottom first; title "x" = excluded
    std::vector<long long> areas;       // per hidden window with something visible
  } cases[] = {
      {"alone", {win(10, 10, 100, 50, "x")}, {5000}},
      {"normal window above covers a corner",
       {win(0, 0, 100, 100, "x"), win(50, 50, 100, 100, "n")},
       {7500}},
      {"normal window below changes nothing",
       {win(50, 50, 100, 100, "n"), win(0, 0, 100, 100, "x")},
       {10000}},
      {"fully covered by a normal window",
       {win(10, 10, 20, 20, "x"), win(0, 0, 100, 100, "n")},
       {}},
      {"normal window in the middle leaves a frame",
       {win(0, 0, 100, 100, "x"), win(25, 25, 50, 50, "n")},
       {7500}},
      {"excluded above excluded: disjoint areas",
       {win(0, 0, 100, 100, "x"), win(50, 0, 100, 100, "x")},
       {5000, 10000}},
      {"invisible windows neither hide nor cover",
       {win(0, 0, 100, 100, "x"), win(0, 0, 100, 100, "n", false), win(0, 0, 9, 9, "x", false)},
       {10000}},
      {"empty window", {win(0, 0, 0, 100, "x")}, {}},
  };
  for (const auto& c : cases) {
    std::vector<bool> excluded;
    for (const auto& w : c.windows) excluded.push_back(w.title == "x");
    const auto areas = hidden_areas(c.windows, excluded);
    std::vector<long long> got;
    for (const auto& a : areas) got.push_back(total_area(a.pieces));
    EXPECT_EQ(got, c.areas) << c.name;
  }
  // The frame case: the pieces are exactly the ring around the normal window.
  const auto ring =
      hidden_areas({win(0, 0, 100, 100, "x"), win(25, 25, 50, 50, "n")}, {true, false});
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_TRUE(covers(ring[0].pieces, 0, 0));
  EXPECT_TRUE(covers(ring[0].pieces, 99, 50));
  EXPECT_FALSE(covers(ring[0].pieces, 25, 25));
  EXPECT_FALSE(covers(ring[0].pieces, 74, 74));
  EXPECT_TRUE(covers(ring[0].pieces, 75, 74));
}

TEST(WindowRedaction, MonitorPlansClipCountAndWithholdAboveNinetyPercent) {
  // Two monitors side by side, 100x100 each; one window spans both.
  const PixelRect left{0, 0, 100, 100}, right{100, 0, 100, 100};
  const std::vector<HiddenArea> spanning = {HiddenArea{{{60, 10, 80, 20}}}};
  const auto on_left = plan_monitor_redaction(spanning, left);
  const auto on_right = plan_monitor_redaction(spanning, right);
  ASSERT_EQ(on_left.region_count(), 1);
  ASSERT_EQ(on_right.region_count(), 1);
  EXPECT_EQ(on_left.regions[0], (std::vector<PixelRect>{{60, 10, 40, 20}}));
  EXPECT_EQ(on_right.regions[0], (std::vector<PixelRect>{{0, 10, 40, 20}}));
  EXPECT_EQ(plan_monitor_redaction(spanning, {300, 0, 100, 100}).region_count(), 0);

  struct Case {
    int hidden_rows;
    bool withhold;
  } cases[] = {{0, false}, {89, false}, {90, false}, {91, true}, {100, true}};
  for (const auto& c : cases) {
    // 90 % exactly is still sent; only more than 90 % is withheld.
    const std::vector<HiddenArea> areas = {HiddenArea{{{0, 0, 100, c.hidden_rows}}}};
    EXPECT_EQ(plan_monitor_redaction(areas, left).withhold, c.withhold) << c.hidden_rows;
  }
  // Two windows together pass the limit where neither alone would.
  const std::vector<HiddenArea> two = {HiddenArea{{{0, 0, 100, 50}}},
                                       HiddenArea{{{0, 50, 100, 45}}}};
  EXPECT_TRUE(plan_monitor_redaction(two, left).withhold);
  EXPECT_EQ(plan_monitor_redaction(two, left).region_count(), 2);
}

TEST(WindowRedaction, PaintsGreyWithLabelAndLeavesOtherPixels) {
  RgbImage frame = test::desktop_picture(0, 0, 300, 200);
  const RgbImage before = frame;
  MonitorRedaction plan;
  plan.regions = {{{20, 30, 200, 100}}, {{250, 0, 10, 10}}};
  paint_redaction(frame, plan);
  int label_pixels = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * frame.width + x) * 3;
      const bool inside =
          (x >= 20 && x < 220 && y >= 30 && y < 130) || (x >= 250 && x < 260 && y < 10);
      if (!inside) {
        ASSERT_TRUE(std::equal(&frame.pixels[at], &frame.pixels[at] + 3, &before.pixels[at]))
            << x << "," << y;
        continue;
      }
      const uint8_t v = frame.pixels[at];
      ASSERT_TRUE(v == kRedactionGrey || v == kRedactionLabelGrey) << x << "," << y;
      ASSERT_EQ(frame.pixels[at + 1], v);
      ASSERT_EQ(frame.pixels[at + 2], v);
      if (v == kRedactionLabelGrey) {
        ++label_pixels;
        // The label sits in the large region only; the small one is too small for it.
        ASSERT_LT(x, 220);
      }
    }
  }
  EXPECT_GT(label_pixels, 100);
}

// ---- the capture with the privacy step ----

class FakeLayout : public MonitorLayout {
 public:
  std::vector<NativeMonitor> list;
  std::vector<NativeMonitor> monitors() override { return list; }
};

class FakeWindowList : public WindowList {
 public:
  WindowListAbilities with{true, true, true, true};
  std::vector<NativeWindow> list;
  bool fails = false;
  int reads = 0;
  WindowListAbilities abilities() const override { return with; }
  std::vector<NativeWindow> windows() override {
    ++reads;
    if (fails) throw CaptureError("display gone");
    return list;
  }
};

struct Rig {
  test::TempDir dir;
  PrivacyRules rules{dir / "privacy_rules.json"};
  test::FakeGrabber grabber;
  FakeLayout layout;
  FakeWindowList windows;
  WindowRedaction redaction{&windows, rules};
  ScreenCapture capture{Os::Linux, [this] {
                          CaptureFacilities f;
                          f.grabber = &grabber;
                          f.layout = &layout;
                          f.redaction = &redaction;
                          return f;
                        }()};
  Rig() {
    layout.list = {{"A", 0, 0, 100, 80, true}, {"B", 100, 0, 100, 80, false}};
    rules.save(Json::parse(R"([{"target":"title","pattern":"secret"}])"));
  }
};

TEST(WindowRedaction, CaptureHidesWindowsOnEveryMonitorBeforeEncoding) {
  Rig rig;
  rig.windows.list = {win(80, 10, 40, 20, "secret notes"), win(0, 50, 20, 20, "editor")};
  const auto images = rig.capture.capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const RgbImage got = decode_png_rgb(images[i].png_bytes());
    RgbImage want = test::desktop_picture(i * 100, 0, 100, 80);
    MonitorRedaction plan;
    plan.regions = {{i == 0 ? PixelRect{80, 10, 20, 20} : PixelRect{0, 10, 20, 20}}};
    paint_redaction(want, plan);
    EXPECT_EQ(got, want) << i;
    EXPECT_EQ(images[i].redacted_regions(), 1);
    const Json meta = images[i].log_metadata(i + 1, 2);
    EXPECT_EQ(meta.items().begin().key(), "position");
    EXPECT_EQ((--meta.end()).key(), "redacted_regions");
    EXPECT_EQ(meta["redacted_regions"], 1);
  }

  // Nothing excluded on screen: images as grabbed, counted 0.
  rig.windows.list = {win(0, 0, 50, 50, "editor")};
  const auto plain = rig.capture.capture_selected_monitor_images(std::nullopt);
  EXPECT_EQ(decode_png_rgb(plain[0].png_bytes()), test::desktop_picture(0, 0, 100, 80));
  EXPECT_EQ(plain[0].log_metadata(1, 2)["redacted_regions"], 0);
}

TEST(WindowRedaction, MostlyHiddenMonitorsAreLeftOutAndAllHiddenIsItsOwnError) {
  Rig rig;
  rig.windows.list = {win(0, 0, 100, 80, "secret")};
  auto images = rig.capture.capture_selected_monitor_images(std::nullopt);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].monitor_index(), 1);
  EXPECT_EQ(images[0].redacted_regions(), 0);

  EXPECT_THROW(rig.capture.capture_selected_monitor_images(std::vector<long long>{0}),
               PrivacyExcludedError);
  rig.windows.list = {win(-10, -10, 220, 100, "secret")};
  EXPECT_THROW(rig.capture.capture_selected_monitor_images(std::nullopt), PrivacyExcludedError);

  // Without window positions only the focused window is known: hidden, nothing is sent.
  rig.windows.with = {false, false, false, true};
  NativeWindow focused = win(0, 0, 0, 0, "secret");
  focused.focused = true;
  rig.windows.list = {focused};
  EXPECT_THROW(rig.capture.capture_selected_monitor_images(std::nullopt), PrivacyExcludedError);
  rig.windows.list[0].focused = false;
  EXPECT_EQ(rig.capture.capture_selected_monitor_images(std::nullopt).size(), 2u);
}

TEST(WindowRedaction, UnreadableWindowListFailsTheCaptureAndNoRulesReadNothing) {
  Rig rig;
  rig.windows.fails = true;
  EXPECT_THROW(rig.capture.capture_selected_monitor_images(std::nullopt), CaptureError);
  EXPECT_TRUE(rig.grabber.rect_calls.empty());

  ASSERT_TRUE(rig.rules.save(Json::array()).ok);
  const int reads = rig.windows.reads;
  const auto images = rig.capture.capture_selected_monitor_images(std::nullopt);
  EXPECT_EQ(images.size(), 2u);
  EXPECT_EQ(rig.windows.reads, reads);
  EXPECT_EQ(images[0].redacted_regions(), 0);
}

}  // namespace
}  // namespace kestrel
