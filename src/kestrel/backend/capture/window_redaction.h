#pragma once
// Hides the windows of the privacy rules in a captured frame before it is encoded: each
// excluded window's visible part (clipped to the monitor, minus whatever lies above it)
// becomes flat grey with the label "已隐藏". A monitor that is more than 90 % hidden is
// not sent at all.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/backend/capture/privacy_rules.h"
#include "kestrel/native/rgb_image.h"
#include "kestrel/native/window_list.h"

namespace kestrel {

struct PixelRect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(width) * height; }
  bool operator==(const PixelRect&) const = default;
};

PixelRect intersect(const PixelRect& a, const PixelRect& b);
// `a` without `b`, as at most four disjoint rectangles.
std::vector<PixelRect> subtract(const PixelRect& a, const PixelRect& b);

// The visible part of one excluded window, in desktop pixels: disjoint rectangles.
struct HiddenArea {
  std::vector<PixelRect> pieces;
};

// What lies on screen of the excluded windows. `windows` bottom first; `excluded[i]` says
// whether windows[i] is hidden. Windows that are not visible hide nothing and cover
// nothing. The areas of different windows never overlap.
std::vector<HiddenArea> hidden_areas(const std::vector<NativeWindow>& windows,
                                     const std::vector<bool>& excluded);

// The redaction of one monitor, in the monitor image's own pixels.
struct MonitorRedaction {
  std::vector<std::vector<PixelRect>> regions;  // per hidden window on this monitor
  long long hidden_pixels = 0;
  bool withhold = false;  // more than 90 % hidden: the image is not sent
  int region_count() const { return static_cast<int>(regions.size()); }
};

MonitorRedaction plan_monitor_redaction(const std::vector<HiddenArea>& areas,
                                        const PixelRect& monitor);

// Flat grey over every region, the label centred on each window's largest piece where it
// fits. Pixels outside the regions are left as they are.
void paint_redaction(RgbImage& frame, const MonitorRedaction& plan);

inline constexpr uint8_t kRedactionGrey = 128;
inline constexpr uint8_t kRedactionLabelGrey = 224;

// The label's 1-bit glyphs: rows of '#' (ink) and '.' (background).
struct HiddenLabelBitmap {
  int width = 0, height = 0;
  std::vector<const char*> rows;
};
const HiddenLabelBitmap& hidden_label_bitmap();

// One capture's view of the desktop: which areas are hidden, or that everything is
// (a hidden focused window on a desktop without window positions).
struct RedactionSnapshot {
  std::vector<HiddenArea> areas;
  bool hide_everything = false;
};

// The privacy step of the capture: reads the window list, applies the rules in effect.
class WindowRedaction {
 public:
  // `windows` may be null: nothing can be seen of the windows, so nothing is hidden
  // (the privacy page says so). Both must outlive this object.
  WindowRedaction(WindowList* windows, PrivacyRules& rules);

  // Reads the windows now. With no enabled rule nothing is read. Throws CaptureError
  // when the list cannot be read: a capture that cannot honour the rules does not happen.
  RedactionSnapshot snapshot();

 private:
  WindowList* windows_;
  PrivacyRules& rules_;
};

}  // namespace kestrel
