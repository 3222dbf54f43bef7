// The highlight slideshow shown while a run goes on: 14 slides of the
// release's new functions and video tutorials, stepped by the clock, the arrow
// keys (or H and L) and a row of dots.
#pragma once

#include <cstdint>

#include "gui/region.hpp"
#include "product.hpp"

namespace installer::gui {

// Kept in the body of each page that shows the slideshow.
struct SlideshowState {
  std::uint64_t slide = 1;           // 1 to 14
  std::uint32_t last_second = 0;     // the whole second of input time last looked at
  bool auto_advance = true;          // false for good once the user moved it
  bool operator==(const SlideshowState&) const = default;
};

// Handles this frame's keys and the clock, then draws the slide and the dots.
void show_highlight_slideshow(SlideshowState& state, Region& region, Language language);

}  // namespace installer::gui
