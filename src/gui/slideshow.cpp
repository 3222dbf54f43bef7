#include "gui/slideshow.hpp"

namespace installer::gui {

void show_highlight_slideshow(SlideshowState& state, Region& region, Language language) {
  (void)state;
  (void)region;
  (void)language;
}

}  // namespace installer::gui
