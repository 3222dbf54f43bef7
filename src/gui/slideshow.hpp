// The highlight slideshow shown while a run goes on: 14 slides of the
// release's new functions and video tutorials, stepped by the clock, the arrow
// keys (or H and L) and a row of dots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/region.hpp"
#include "gui/slide_texts.hpp"
#include "product.hpp"

namespace installer::gui {

// Kept in the body of each page that shows the slideshow.
struct SlideshowState {
  std::uint64_t slide = 1;           // 1 to 14
  std::uint32_t last_second = 0;     // the whole second of input time last looked at
  bool auto_advance = true;          // false for good once the user moved it
  bool operator==(const SlideshowState&) const = default;
};

// The slideshow advances by itself whenever the GUI's clock reaches a multiple
// of this many seconds.
inline constexpr std::uint32_t kSlideSeconds = 20;
// Height of the slide area (picture and texts); the picture takes at most half
// of the width.
inline constexpr float kSlideAreaHeight = 335;

// One piece of slide text and how it is drawn:
//   0  a heading label
//   1  5 points of space, then a plain label
//   2  10 points of space, then a plain label
//   3  a plain label, no space
struct TextRun {
  std::string text;
  std::uint8_t style = 3;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A picture of a slide: its name is the image's identifier for the loader.
struct HighlightPicture {
  std::string_view name;
  std::uint64_t slide = 0;
  std::span<const std::uint8_t> data;  // the JPEG, held in the executable
};

// The seven pictures, in the order of their slides (1, 2, 3, 4, 6, 8, 9).
std::span<const HighlightPicture> highlight_pictures();
// The picture of a slide; none for the slides without one.
std::optional<HighlightPicture> highlight_picture(std::uint64_t slide);

// The text runs of a slide: for a slide 1 to 14 and a language with slide
// texts, the first list holds the title (style 0) and the body (style 2) and
// the second is absent; otherwise both are absent.
struct HighlightTexts {
  std::optional<std::vector<TextRun>> first;
  std::optional<std::vector<TextRun>> second;
};
HighlightTexts highlight_texts(std::uint64_t slide, Language language);

// Draws the runs in order, each as its style says.
void show_text_runs(Region& region, const std::vector<TextRun>& runs);
// Draws a slide's texts in a language (nothing for a language without texts).
void slide_texts(Region& region, std::uint64_t slide, Language language);

// Whether the right arrow or L / the left arrow or H was pressed this frame,
// wherever the keyboard focus is.
bool next_slide_key_pressed(const Region& region);
bool previous_slide_key_pressed(const Region& region);

// This frame's keys and clock applied to the state: next first, then
// previous (neither wraps; a move stops the automatic advance for good), then
// the automatic advance at each new whole second that is a multiple of 20.
void step_slideshow(SlideshowState& state, bool next, bool previous, double input_time);

// Handles this frame's keys and the clock, then draws the slide and the dots.
void show_highlight_slideshow(SlideshowState& state, Region& region, Language language);

}  // namespace installer::gui
