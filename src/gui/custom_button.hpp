// The installer's own widgets: the on/off switch, the selectable text button
// with an optional check box, the two-line card, the slideshow dot and the
// text builders. Each allocates its rectangle in the current layout, flips its
// bound value on a click and paints itself with the page visuals.
#pragma once

#include <string>

#include "gui/region.hpp"

namespace installer::gui {

// Spacing values the formulas use: button margin, interactive size, icon gap.
inline constexpr float kMarginX = 4;
inline constexpr float kMarginY = 1;
inline constexpr float kInteractWidth = 40;
inline constexpr float kInteractHeight = 18;
inline constexpr float kIconGap = 4;

Response toggle_switch(Region& region, const std::string& caption, bool& on);
Response check_button(Region& region, const std::string& text, bool& selected, Vec2 min_size, bool centre_text,
                      bool show_box);
// The same with a styled text: its family (and size, when set) are kept.
Response styled_check_button(Region& region, const RichText& text, bool& selected, Vec2 min_size, bool centre_text,
                      bool show_box);
Response two_line_card_button(Region& region, const std::string& first, const RichText& second, bool& selected,
                              Vec2 min_size);
Response slide_dot(Region& region, bool selected);

RichText small_text(std::string text);
RichText small_colored_text(std::string text, Rgba colour);
RichText heading_text(std::string text);
void small_note_label(Region& region, const std::string& text);

}  // namespace installer::gui
