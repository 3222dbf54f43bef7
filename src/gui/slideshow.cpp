/*
 * Draws the highlight slideshow: a fixed-height area with the slide's picture, when it has one,
 * beside its scrolling title and body, then a centred row of 14 dots. show_highlight_slideshow
 * first applies this frame's keys and clock through step_slideshow, so what it draws matches the
 * updated SlideshowState, which the caller keeps between frames. Pictures come from a static table
 * built on first use. Texts come from slide_texts through highlight_texts, which turns them into
 * styled TextRun lists for show_text_runs. A key press or a dot click turns off the automatic
 * advance.
 */
#include "gui/slideshow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "gui/artwork.hpp"
#include "gui/custom_button.hpp"

namespace installer::gui {

namespace {

// Space between the slide area and the dot row.
constexpr float kDotRowGap = 15;
// The dot row's region: 30 points per dot plus the style's spacing on both
// sides, 6 points high; it grows to the dots' own height (15).
constexpr float kDotPitch = 30;
constexpr float kDotRowHeight = 6;
constexpr float kDotHeight = 15;

// Only these seven slides have a picture; each pair holds the slide number and the image name
// passed to the loader.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 7> kPictureNames = {{
    {1, "1.jpg"}, {2, "2.jpg"}, {3, "3.jpg"}, {4, "4.jpg"}, {6, "6.jpg"}, {8, "8.jpg"}, {9, "9.jpg"},
}};

}  // namespace

std::span<const HighlightPicture> highlight_pictures() {
  // A function-local static, so the table is built on the first call and later calls return a span
  // over the same array.
  static const std::array<HighlightPicture, kPictureNames.size()> pictures = [] {
    std::array<HighlightPicture, kPictureNames.size()> rows{};
    for (std::size_t i = 0; i < kPictureNames.size(); ++i) {
      const auto& [slide, name] = kPictureNames[i];
      rows[i] = HighlightPicture{name, slide, highlight_jpeg(slide)};
    }
    return rows;
  }();
  return pictures;
}

// Linear search over the seven pictures; slides 5, 7 and 10 to 14 get none.
std::optional<HighlightPicture> highlight_picture(std::uint64_t slide) {
  for (const HighlightPicture& picture : highlight_pictures()) {
    if (picture.slide == slide) return picture;
  }
  return std::nullopt;
}

HighlightTexts highlight_texts(std::uint64_t slide, Language language) {
  HighlightTexts texts;
  if (auto text = slide_text(slide, language)) {
    // The title is a heading (style 0), and the body uses style 2, so it sits 10 points below the
    // title; second stays absent.
    texts.first = std::vector<TextRun>{{std::string(text->title), 0}, {std::string(text->body), 2}};
  }
  return texts;
}

void show_text_runs(Region& region, const std::vector<TextRun>& runs) {
  for (const TextRun& run : runs) {
    switch (run.style) {
      case 0: region.wrapping_label(RichText(run.text).as_heading()); break;
      case 1:
        region.add_space(5);
        region.wrapping_label(RichText(run.text));
        break;
      case 2:
        region.add_space(10);
        region.wrapping_label(RichText(run.text));
        break;
      default: region.wrapping_label(RichText(run.text)); break;
    }
  }
}

void slide_texts(Region& region, std::uint64_t slide, Language language) {
  HighlightTexts texts = highlight_texts(slide, language);
  if (texts.first) show_text_runs(region, *texts.first);
  if (texts.second) {
    // Adds the gap only when both lists are present.
    if (texts.first) region.add_space(10);
    show_text_runs(region, *texts.second);
  }
}

bool next_slide_key_pressed(const Region& region) {
  return region.key_pressed(platform::Key::Right) || region.key_pressed(platform::Key::L);
}

bool previous_slide_key_pressed(const Region& region) {
  return region.key_pressed(platform::Key::Left) || region.key_pressed(platform::Key::H);
}

void step_slideshow(SlideshowState& state, bool next, bool previous, double input_time) {
  // Next is applied before previous, so pressing both on slide 5 ends on slide 5 with auto_advance
  // cleared. Neither wraps: next on slide 14 and previous on slide 1 change nothing.
  if (next && state.slide < kSlideCount) {
    ++state.slide;
    state.auto_advance = false;
  }
  if (previous && state.slide > 1) {
    --state.slide;
    state.auto_advance = false;
  }
  if (!state.auto_advance) return;
  // The clock of the whole GUI, in whole seconds (NaN counts as 0).
  constexpr double kMaxSecond = std::numeric_limits<std::uint32_t>::max();
  // Negative and NaN times fail the > 0 test and become 0; times above the uint32 maximum are
  // clamped, so the cast below stays defined.
  double clamped = input_time > 0 ? std::min(input_time, kMaxSecond) : 0.0;
  auto second = static_cast<std::uint32_t>(clamped);
  // Frames within the same whole second return here, so a multiple of 20 advances the slide only
  // once. At start both are 0, so the first second does not advance.
  if (second == state.last_second) return;
  state.last_second = second;
  // At second 40, 40 % 20 is 0: slide 14 wraps to 1, and any other slide moves to the next.
  if (second % kSlideSeconds == 0) state.slide = state.slide >= kSlideCount ? 1 : state.slide + 1;
}

void show_highlight_slideshow(SlideshowState& state, Region& region, Language language) {
  step_slideshow(state, next_slide_key_pressed(region), previous_slide_key_pressed(region), region.input_time());
  // Nothing is drawn if the caller set the state outside 1 to 14.
  if (state.slide < 1 || state.slide > kSlideCount) return;
  const std::uint64_t slide = state.slide;
  // The picture is given half the available width and the full area height.
  const float half = region.available_size().x / 2;

  region.fixed_height(kSlideAreaHeight, Layout::top_down(), [&](Region& area) {
    area.nested(Layout::left_to_right(Align::Min), [&](Region& row) {
      if (auto picture = highlight_picture(slide)) row.image(picture->name, picture->data, {half, kSlideAreaHeight});
      // One scroll area per slide, so each slide starts scrolled to its top.
      std::string id = "highlight_slide_" + std::to_string(slide);
      row.scroll_area(id, std::numeric_limits<float>::infinity(), false, [&](Region& scrolled) {
        scrolled.nested(Layout::top_down(Align::Min), [&](Region& column) { slide_texts(column, slide, language); });
      });
    });
  });

  region.add_space(kDotRowGap);
  // For example, with an item spacing of 8: 14 × 30 + 2 × 8 = 436 points.
  const float width = kSlideCount * kDotPitch + 2 * region.style().item_spacing.x;
  region.sized({width, std::max(kDotRowHeight, kDotHeight)}, Layout::left_to_right(Align::Centre), [&](Region& row) {
    for (std::uint64_t dot = 1; dot <= kSlideCount; ++dot) {
      // Clicking the dot of the current slide also stops the automatic advance.
      if (slide_dot(row, dot == state.slide).clicked) {
        state.slide = dot;
        state.auto_advance = false;
      }
    }
  });
}

}  // namespace installer::gui
