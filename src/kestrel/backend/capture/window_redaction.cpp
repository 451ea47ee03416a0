#include "kestrel/backend/capture/window_redaction.h"

#include <algorithm>
#include <cstring>

#include "kestrel/backend/capture/capture_errors.h"

namespace kestrel {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
  const int right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::vector<PixelRect> subtract(const PixelRect& a, const PixelRect& b) {
  const PixelRect cut = intersect(a, b);
  if (cut.empty()) return {a};
  std::vector<PixelRect> out;
  // Full-width bands above and below the cut, then the parts left and right of it.
  if (cut.top > a.top) out.push_back({a.left, a.top, a.width, cut.top - a.top});
  if (cut.bottom() < a.bottom()) {
    out.push_back({a.left, cut.bottom(), a.width, a.bottom() - cut.bottom()});
  }
  if (cut.left > a.left) out.push_back({a.left, cut.top, cut.left - a.left, cut.height});
  if (cut.right() < a.right()) {
    out.push_back({cut.right(), cut.top, a.right() - cut.right(), cut.height});
  }
  return out;
}

std::vector<HiddenArea> hidden_areas(const std::vector<NativeWindow>& windows,
                                     const std::vector<bool>& excluded) {
  std::vector<HiddenArea> areas;
  for (size_t i = 0; i < windows.size(); ++i) {
    const NativeWindow& w = windows[i];
    if (i >= excluded.size() || !excluded[i] || !w.visible) continue;
    std::vector<PixelRect> pieces;
    if (w.width > 0 && w.height > 0) pieces.push_back({w.left, w.top, w.width, w.height});
    for (size_t j = i + 1; j < windows.size() && !pieces.empty(); ++j) {
      const NativeWindow& above = windows[j];
      if (!above.visible || above.width <= 0 || above.height <= 0) continue;
      const PixelRect cover{above.left, above.top, above.width, above.height};
      std::vector<PixelRect> next;
      for (const PixelRect& p : pieces) {
        for (const PixelRect& q : subtract(p, cover)) next.push_back(q);
      }
      pieces = std::move(next);
    }
    if (!pieces.empty()) areas.push_back(HiddenArea{std::move(pieces)});
  }
  return areas;
}

MonitorRedaction plan_monitor_redaction(const std::vector<HiddenArea>& areas,
                                        const PixelRect& monitor) {
  MonitorRedaction plan;
  for (const HiddenArea& area : areas) {
    std::vector<PixelRect> local;
    for (const PixelRect& piece : area.pieces) {
      PixelRect on = intersect(piece, monitor);
      if (on.empty()) continue;
      on.left -= monitor.left;
      on.top -= monitor.top;
      plan.hidden_pixels += on.area();
      local.push_back(on);
    }
    if (!local.empty()) plan.regions.push_back(std::move(local));
  }
  plan.withhold = monitor.area() > 0 && plan.hidden_pixels * 10 > monitor.area() * 9;
  return plan;
}

namespace {

void fill(RgbImage& frame, const PixelRect& r, uint8_t grey) {
  const PixelRect in = intersect(r, {0, 0, frame.width, frame.height});
  if (in.empty()) return;
  for (int y = in.top; y < in.bottom(); ++y) {
    uint8_t* row = frame.pixels.data() + (static_cast<size_t>(y) * frame.width + in.left) * 3;
    std::memset(row, grey, static_cast<size_t>(in.width) * 3);
  }
}

void draw_label(RgbImage& frame, const PixelRect& piece) {
  const HiddenLabelBitmap& label = hidden_label_bitmap();
  constexpr int kMargin = 8;
  int scale = 1;
  while (label.width * (scale + 1) * 3 <= piece.width &&
         label.height * (scale + 1) * 3 <= piece.height && scale < 4) {
    ++scale;
  }
  const int w = label.width * scale, h = label.height * scale;
  if (w + 2 * kMargin > piece.width || h + 2 * kMargin > piece.height) return;
  const int x0 = piece.left + (piece.width - w) / 2, y0 = piece.top + (piece.height - h) / 2;
  for (int gy = 0; gy < label.height; ++gy) {
    const char* row = label.rows[static_cast<size_t>(gy)];
    for (int gx = 0; gx < label.width; ++gx) {
      if (row[gx] != '#') continue;
      fill(frame, {x0 + gx * scale, y0 + gy * scale, scale, scale}, kRedactionLabelGrey);
    }
  }
}

}  // namespace

void paint_redaction(RgbImage& frame, const MonitorRedaction& plan) {
  for (const auto& region : plan.regions) {
    const PixelRect* largest = nullptr;
    for (const PixelRect& piece : region) {
      fill(frame, piece, kRedactionGrey);
      if (!largest || piece.area() > largest->area()) largest = &piece;
    }
    if (largest) draw_label(frame, intersect(*largest, {0, 0, frame.width, frame.height}));
  }
}

WindowRedaction::WindowRedaction(WindowList* windows, PrivacyRules& rules)
    : windows_(windows), rules_(rules) {}

RedactionSnapshot WindowRedaction::snapshot() {
  RedactionSnapshot snap;
  const std::shared_ptr<const CompiledPrivacyRules> rules = rules_.compiled();
  if (!windows_ || rules->empty()) return snap;
  std::vector<NativeWindow> list;
  try {
    list = windows_->windows();
  } catch (const std::exception& e) {
    throw CaptureError(std::string("无法读取窗口列表，为遵守隐私规则本次不截图：") + e.what());
  }
  std::vector<bool> excluded(list.size());
  for (size_t i = 0; i < list.size(); ++i) excluded[i] = rules->excludes(list[i]);
  if (!windows_->abilities().geometry) {
    // Only the focused window is known, and not where it lies: a hidden one hides all.
    for (size_t i = 0; i < list.size(); ++i) {
      if (excluded[i] && list[i].focused) snap.hide_everything = true;
    }
    return snap;
  }
  snap.areas = hidden_areas(list, excluded);
  return snap;
}

}  // namespace kestrel
