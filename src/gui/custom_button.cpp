/*
 * Implements the installer's own widgets on top of the Region layout. Each widget allocates a
 * click-sensing rectangle, flips the bool it is given when clicked and marks the response changed,
 * then picks its visuals by held, hovered or inactive state. It paints with the region's painter
 * and ends by recording a WidgetRecord of itself. The check button and the card share
 * selectable_frame, which allocates, toggles and draws the frame, then hands back the response,
 * visuals and fill for the caller to draw content over. Sizes come from measuring text at a wrap
 * width taken from the available width and the header's spacing constants.
 */
#include "gui/custom_button.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/toolkit.hpp"

namespace installer::gui {

namespace {

constexpr float kCheckBox = 15;
constexpr Rgba kWhite{255, 255, 255, 255};

// Held wins over hovered, so a held widget keeps the active look even when the pointer is
// elsewhere.
const WidgetVisuals& state_of(const Visuals& v, const Response& r, bool held) {
  if (held) return v.active;
  if (r.hovered) return v.hovered;
  return v.inactive;
}

// A widget counts as held only while its response reports a drag.
bool held_now(const Response& r) { return r.dragged; }

// A click sensed on the allocated rectangle; also reports whether it is pressed.
Response clickable(Region& region, Vec2 size) {
  Response r = region.allocate(size, Sense::Click);
  return r;
}

// A button that flips `selected` on each click, drawn as a rounded frame
// filled by its state; the caller draws its content on top.
struct SelectableFrame {
  Response response;
  const WidgetVisuals& visuals;
  Rgba fill;
};

SelectableFrame selectable_frame(Region& region, Vec2 size, bool& selected) {
  Response r = clickable(region, size);
  // The value is flipped before the fill is chosen, so the frame drawn in the clicking frame
  // already shows the new state.
  if (r.clicked) {
    selected = !selected;
    r.changed = true;
  }
  const WidgetVisuals& wv = state_of(region.toolkit().visuals(), r, held_now(r));
  Rgba fill = selected ? wv.weak_bg_fill : wv.bg_fill;
  Painter p = region.painter();
  // Shrinking by the negated expansion means a positive expansion draws the frame beyond the
  // allocated rectangle.
  Rect frame = r.rect.shrink(-wv.expansion);
  p.rect_filled(frame, 13, fill);
  p.rect_stroke(frame, 13, wv.bg_stroke);
  // The visuals travel as a reference into the toolkit's visuals, not as a copy.
  return {r, wv, fill};
}

RichText button_text(const std::string& text) {
  RichText t(text);
  t.size = kButtonTextSize;
  return t;
}

// Every widget of this file is recorded with the role "checkbox", whatever its kind; the family is
// empty unless a caller passes one.
void record(Region& region, std::string kind, std::string text, const Response& r, bool selected,
            std::optional<Rgba> fill, std::string family = {}) {
  WidgetRecord rec;
  rec.kind = std::move(kind);
  rec.text = std::move(text);
  rec.family = std::move(family);
  rec.rect = r.rect;
  rec.hovered = r.hovered;
  rec.clicked = r.clicked;
  rec.selected = selected;
  rec.fill = fill;
  rec.role = "checkbox";
  region.record(std::move(rec));
}

}  // namespace

Response toggle_switch(Region& region, const std::string& caption, bool& on) {
  // For example, an available width of 300 gives 300 - 8 + 4 = 296.
  const float wrap = region.available_size().x - 2 * kMarginX + kIconGap;
  RichText text(caption);
  Vec2 caption_size = region.measure(text, wrap);
  // The track is added to the caption's measure: a 100 by 16 caption gives 140 wide and 16 - 4 +
  // 18 = 30 high.
  Vec2 size{caption_size.x + kInteractWidth, caption_size.y - 4 * kMarginY + kInteractHeight};
  Response r = clickable(region, size);
  if (r.clicked) {
    on = !on;
    r.changed = true;
  }
  const Visuals& v = region.toolkit().visuals();
  const WidgetVisuals& wv = state_of(v, r, held_now(r));
  Rgba fill = on ? wv.weak_bg_fill : wv.bg_fill;
  // The animation key is the truncated top-left corner, so switches at different positions keep
  // separate progress values.
  float t = region.animate_bool("toggle" + std::to_string(static_cast<int>(r.rect.x0)) + "," +
                                    std::to_string(static_cast<int>(r.rect.y0)),
                                on);
  Painter p = region.painter();
  Rect track{r.rect.x0, r.rect.y0, r.rect.x0 + kInteractWidth, r.rect.y0 + kInteractHeight};
  // With a track height of 18 the radius is 9, giving fully rounded ends.
  float radius = std::round(kInteractHeight / 2);
  p.rect_filled(track, radius, fill);
  p.rect_stroke(track, radius, wv.bg_stroke);
  // The knob centre slides between the centres of the two rounded ends: t = 0 gives x0 + 9 and t =
  // 1 gives x0 + 40 - 9 = x0 + 31.
  float cx = track.x0 + radius + t * ((track.x1 - radius) - (track.x0 + radius));
  p.circle_filled({cx, track.centre().y}, 0.75f * radius, fill);
  p.circle_stroke({cx, track.centre().y}, 0.75f * radius, wv.fg_stroke);
  // The drawn caption uses the button text size and is measured again for vertical centring; the
  // allocation above used the unsized text.
  RichText drawn = button_text(caption);
  Vec2 drawn_size = region.measure(drawn, wrap);
  p.text({track.x1 + kMarginX + kIconGap, r.rect.centre().y - drawn_size.y / 2}, drawn,
         v.noninteractive.fg_stroke.colour);
  record(region, "toggle_switch", caption, r, on, fill);
  return r;
}

Response check_button(Region& region, const std::string& text, bool& selected, Vec2 min_size, bool centre_text,
                      bool show_box) {
  // Plain text gets the button text size before the shared styled path is taken.
  return styled_check_button(region, button_text(text), selected, min_size, centre_text, show_box);
}

Response styled_check_button(Region& region, const RichText& text, bool& selected, Vec2 min_size, bool centre_text,
                      bool show_box) {
  // Without a box, b is 0, so no width is reserved for it in the wrap, the size or the text
  // position.
  const float b = show_box ? kCheckBox : 0;
  RichText label = text;
  // The button size is applied only when the styled text carries none, so a set size is kept.
  if (!label.size) label.size = kButtonTextSize;
  Vec2 text_size = region.measure(label, region.available_size().x - 2 * kMarginX + kIconGap - b);
  // With min_size 0 by 0, a 60 by 16 text and the box shown: width 16 + 4 + 15 + 60 = 95, height
  // max(15, 16) + 18.8 = 34.8.
  Vec2 size{std::max(min_size.x, 4 * kMarginX + kIconGap + b + text_size.x),
            std::max(min_size.y, std::max(b, text_size.y) + 18.8f)};
  auto [r, wv, fill] = selectable_frame(region, size, selected);
  Painter p = region.painter();
  if (show_box) {
    float cy = r.rect.centre().y;
    Rect box{r.rect.x0 + 4, cy - kCheckBox / 2, r.rect.x0 + 4 + kCheckBox, cy + kCheckBox / 2};
    p.rect_filled(box, 11, fill);
    p.rect_stroke(box, 11, wv.fg_stroke);
    if (selected) {
      // The mark goes from the left middle down to the bottom centre and up to the top right, two
      // pixels inside the box, drawn in bg_fill.
      std::array<Vec2, 3> mark = {Vec2{box.x0 + 2, box.centre().y}, Vec2{box.centre().x, box.y1 - 2},
                                  Vec2{box.x1 - 2, box.y0 + 2}};
      p.polyline(mark, Stroke{2.0f, wv.bg_fill});
    }
  }
  // The text starts after the box and two gaps of 4: with the box this is x0 + 27, without it x0 +
  // 12.
  float x = r.rect.x0 + 4 + b + 4 + 4;
  // Centring can only move the text right, so it never starts over the box.
  if (centre_text) x = std::max(x, r.rect.centre().x - text_size.x / 2);
  p.text({x, r.rect.centre().y - text_size.y / 2}, label, wv.fg_stroke.colour);
  record(region, "check_button", text.text, r, selected, fill, text.family.value_or(""));
  return r;
}

Response two_line_card_button(Region& region, const std::string& first, const RichText& second, bool& selected,
                              Vec2 min_size) {
  // Unlike the other widgets, the wrap here adds no icon gap.
  const float wrap = region.available_size().x - 2 * kMarginX;
  RichText one = button_text(first);
  RichText two = second;
  if (!two.size) two.size = kButtonTextSize;
  Vec2 s1 = region.measure(one, wrap);
  Vec2 s2 = region.measure(two, wrap);
  // With s1 80 by 16, s2 120 by 14 and min_size 0: width 8 + 120 = 128, height 16 + 14 + 1 + 9.4 =
  // 40.4.
  Vec2 size{std::max(min_size.x, 2 * kMarginX + std::max(s1.x, s2.x)),
            std::max(min_size.y, s1.y + s2.y + kMarginY + 9.4f)};
  auto [r, wv, fill] = selectable_frame(region, size, selected);
  Painter p = region.painter();
  // The first line is always white; the second keeps its own style and falls back to the
  // foreground colour.
  p.text({r.rect.x0 + 4, r.rect.y0 + 4.7f}, one.coloured(kWhite), kWhite);
  p.text({r.rect.x0 + 4, r.rect.y0 + 4.7f + s1.y + kMarginY}, two, wv.fg_stroke.colour);
  record(region, "two_line_card_button", first, r, selected, fill);
  return r;
}

// The bool is taken by value: a click only shows in the returned response, and the caller must
// change the selection.
Response slide_dot(Region& region, bool selected) {
  Response r = clickable(region, {24, 15});
  const Visuals& v = region.toolkit().visuals();
  const WidgetVisuals& wv = state_of(v, r, held_now(r));
  Painter p = region.painter();
  if (selected) {
    p.circle_filled(r.rect.centre(), 6, wv.weak_bg_fill);
    p.circle_stroke(r.rect.centre(), 6, wv.fg_stroke);
  } else {
    p.circle_filled(r.rect.centre(), 6, wv.bg_fill);
    p.circle_stroke(r.rect.centre(), 6, wv.bg_stroke);
  }
  // The recorded fill is the same colour the dot was painted with.
  record(region, "slide_dot", "", r, selected, selected ? wv.weak_bg_fill : wv.bg_fill);
  return r;
}

RichText small_text(std::string text) { return RichText(std::move(text)).sized(kSmallSize); }

RichText small_colored_text(std::string text, Rgba colour) {
  return RichText(std::move(text)).sized(kSmallSize).coloured(colour);
}

RichText heading_text(std::string text) { return RichText(std::move(text)).as_heading(); }

void small_note_label(Region& region, const std::string& text) {
  region.add_space(15);
  region.label(small_text(text));
}

}  // namespace installer::gui
