#include "gui/progress_widget.hpp"

#include <algorithm>
#include <cmath>

#include "gui/toolkit.hpp"

namespace installer::gui {

// The phase p runs over 1.5 bar widths every 1.5 W / 500 seconds; the segment,
// half the bar wide, grows out of the left edge, crosses the bar and shrinks
// into the right edge. Everything is relative to the bar's left edge.
BusySegment busy_segment(float x0, float width, double time) {
  const float s = width / 2;
  const float period = 3 * s;
  if (s <= 0) return {x0, 0};
  const float p = std::fmod(static_cast<float>(time) * 500.0f, period);
  float f = 1;
  if (p < s) {
    f = p / s;
  } else if (p > width) {
    f = (period - p) / s;
  }
  const float left = x0 + std::clamp(p - s, 0.0f, width);
  return {left, s * f};
}

Response busy_progress_bar(Region& region) {
  float width = region.available_size().x;
  Response response = region.allocate({width, kBusyBarHeight}, Sense::Hover);
  region.request_repaint();
  const Visuals& v = region.toolkit().visuals();
  const float rounding = std::round(kBusyBarHeight / 2);
  Painter painter = region.painter();
  painter.rect_filled(response.rect, rounding, v.extreme_bg);
  BusySegment seg = busy_segment(response.rect.x0, response.rect.width(), region.input_time());
  if (seg.width > 0) {
    painter.rect_filled({seg.left, response.rect.y0, seg.left + seg.width, response.rect.y1}, rounding,
                        v.selection_bg);
  }
  WidgetRecord rec;
  rec.kind = "busy_bar";
  rec.rect = response.rect;
  rec.fill = v.selection_bg;
  rec.role = "progress";
  region.record(std::move(rec));
  return response;
}

}  // namespace installer::gui
