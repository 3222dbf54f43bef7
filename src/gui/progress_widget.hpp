// The indeterminate progress bar of the progress steps.
#pragma once

#include "gui/region.hpp"

namespace installer::gui {

inline constexpr float kBusyBarHeight = 5;

// The moving segment of a bar from x0 to x0 + width at input time t (seconds).
struct BusySegment {
  float left = 0;
  float width = 0;
};
BusySegment busy_segment(float x0, float width, double time);

Response busy_progress_bar(Region& region);

}  // namespace installer::gui
