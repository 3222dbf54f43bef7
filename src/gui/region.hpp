// The toolkit facade: everything a page draws goes through a `Region`.
//
// A region is a rectangle with a layout (direction, alignment of items across
// it, justification) and a cursor. Items are measured before they are placed,
// so right-to-left rows and bottom-up columns put each item where it belongs
// before it is drawn. Regions nest: a nested region covers the remaining
// space of its parent (or a given rectangle) and gives the parent back what it
// used. Only project types show here; the toolkit stays behind this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace installer::gui {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  Vec2 centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
  bool contains(Vec2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
  Rect shrink(float d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Default text sizes the pages rely on.
inline constexpr float kBodySize = 12.5f;
inline constexpr float kButtonTextSize = 12.5f;
inline constexpr float kHeadingSize = 18.0f;
inline constexpr float kSmallSize = 11.8f;
// The least height a scroll area is given to scroll in.
inline constexpr float kMinScrolledHeight = 64.0f;

// A text with its style. Unset fields take the region's defaults: the
// proportional family, the body size, the text colour of the widget.
struct RichText {
  std::string text;
  std::optional<std::string> family;  // a named font family; none: proportional
  std::optional<float> size;
  std::optional<Rgba> colour;
  bool heading = false;

  RichText() = default;
  RichText(std::string t) : text(std::move(t)) {}            // NOLINT(google-explicit-constructor)
  RichText(const char* t) : text(t) {}                       // NOLINT(google-explicit-constructor)
  RichText(std::string_view t) : text(t) {}                  // NOLINT(google-explicit-constructor)
  RichText& in_family(std::string f) { family = std::move(f); return *this; }
  RichText& sized(float s) { size = s; return *this; }
  RichText& coloured(Rgba c) { colour = c; return *this; }
  RichText& as_heading() { heading = true; return *this; }
};

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };
enum class Align : std::uint8_t { Min, Centre, Max };

struct Layout {
  Direction direction = Direction::TopDown;
  Align cross = Align::Min;  // where items sit across the direction
  bool justify = false;      // items fill the region across the direction

  static Layout top_down(Align a = Align::Min) { return {Direction::TopDown, a, false}; }
  static Layout bottom_up(Align a = Align::Min) { return {Direction::BottomUp, a, false}; }
  static Layout left_to_right(Align a = Align::Min) { return {Direction::LeftToRight, a, false}; }
  static Layout right_to_left(Align a = Align::Min) { return {Direction::RightToLeft, a, false}; }
};

// What a widget reports for this frame.
struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked = false;
  bool changed = false;
  bool dragged = false;     // being dragged with the primary button down
  bool drag_started = false;
};

enum class Sense : std::uint8_t { Hover, Click, Drag };

// One widget as the recorder saw it.
struct WidgetRecord {
  std::string kind;  // "label", "button", "small_button", "image", "hyperlink", "text", "area", ...
  std::string text;
  Rect rect;
  bool enabled = true;
  bool hovered = false;
  bool clicked = false;
  bool selected = false;             // the bound value of switches and check buttons
  std::optional<Rgba> fill;
  std::optional<Rgba> text_colour;
  std::string family;                // "" for the proportional family
  float size = 0;
  std::string hover_text;
  std::string role;                  // "button", "checkbox", "label", "link", "image", ...
};

// Collects every widget of the frames it is attached to (tests look at it).
class Recorder {
 public:
  void clear() { widgets_.clear(); }
  void add(WidgetRecord record) { widgets_.push_back(std::move(record)); }
  const std::vector<WidgetRecord>& widgets() const { return widgets_; }
  std::vector<WidgetRecord>& widgets() { return widgets_; }
  // The first widget showing exactly this text, or null.
  const WidgetRecord* find(std::string_view text, std::string_view kind = {}) const;

 private:
  std::vector<WidgetRecord> widgets_;
};

// A button as a page asks for it.
struct ButtonSpec {
  RichText label;
  std::optional<Rgba> fill;
  bool enabled = true;
  bool frame = true;        // false: no background unless hovered/pressed
  bool small = false;       // height of the text only, not the standard interactive height
  Vec2 min_size{};
};

// Stroke of a painted shape.
struct Stroke {
  float width = 0;
  Rgba colour;
};

class Toolkit;

// Paints on the current area; coordinates are absolute points.
class Painter {
 public:
  explicit Painter(Toolkit& toolkit) : toolkit_(&toolkit) {}
  void rect_filled(Rect r, float rounding, Rgba fill);
  void rect_stroke(Rect r, float rounding, Stroke stroke);
  void circle_filled(Vec2 centre, float radius, Rgba fill);
  void circle_stroke(Vec2 centre, float radius, Stroke stroke);
  void line(Vec2 a, Vec2 b, Stroke stroke);
  void polyline(std::span<const Vec2> points, Stroke stroke);
  // Draws a text with its top-left corner at `at`; returns its size.
  Vec2 text(Vec2 at, const RichText& text, Rgba default_colour);
  // Lays out a text (wrapping at `wrap_width` when positive) without drawing it.
  Vec2 measure(const RichText& text, float wrap_width = 0) const;

 private:
  Toolkit* toolkit_;
};

// Style values a region passes on to its nested regions.
struct RegionStyle {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};
  bool button_frame = true;
  float interact_height = 18;
};

class Region {
 public:
  Region(Toolkit& toolkit, Rect rect, Layout layout, RegionStyle style);

  Toolkit& toolkit() { return *toolkit_; }
  Rect max_rect() const { return rect_; }
  // What is left for the next item.
  Rect available_rect() const;
  Vec2 available_size() const;
  // The rectangle that the items placed so far cover.
  Rect used_rect() const { return used_; }
  RegionStyle& style() { return style_; }
  const Layout& layout() const { return layout_; }

  // Nested regions: on the remaining space, on an explicit rectangle, or on a
  // rectangle of a given size allocated here. The parent is given back what
  // the nested region used (at least `min_height` high).
  void nested(Layout layout, const std::function<void(Region&)>& body, float min_height = 0);
  void on_rect(Rect rect, Layout layout, const std::function<void(Region&)>& body);
  void sized(Vec2 size, Layout layout, const std::function<void(Region&)>& body);
  // A nested region as wide as the remaining space and exactly `height` high
  // (its minimum and maximum height): the parent moves on by `height` whatever
  // the body draws, and a scroll area inside gets at most what is left of it.
  void fixed_height(float height, Layout layout, const std::function<void(Region&)>& body);
  // A row as wide as the remaining space and `height` high, its items left to
  // right, centred vertically (the caller gives the height of its tallest item).
  void row(float height, const std::function<void(Region&)>& body);
  // The message region: as wide as the remaining space and half as high as the
  // remaining height, its content stacked from the bottom up and centred
  // horizontally, so one sentence sits just above the middle of the space.
  void message_region(const std::function<void(Region&)>& body);

  void add_space(float points);
  // Allocates a rectangle of exactly this size at the cursor.
  Response allocate(Vec2 size, Sense sense, std::string_view id_text = {});
  // Senses on an explicit rectangle without moving the cursor. Widgets drawn
  // over it later in the frame take the pointer from it.
  Response sense_rect(Rect rect, Sense sense, std::string_view id);

  Response label(const RichText& text);
  Response wrapping_label(const RichText& text);
  Response button(const ButtonSpec& spec);
  // A hyperlink: underlined in the hyperlink colour; a click opens `url`.
  Response hyperlink(const RichText& text, std::string_view url);
  // The same look without an address: the caller acts on the click.
  Response link(const RichText& text);
  Response image(std::string_view uri, std::span<const std::uint8_t> bytes, Vec2 max_size);
  // Vertical scroll area of at most `max_height` and at most the remaining
  // height, but never given less than the minimum scrolled height (64 points)
  // to scroll in; it shrinks to its content. `hidden_bar` hides its bar.
  void scroll_area(std::string_view id, float max_height, bool hidden_bar,
                   const std::function<void(Region&)>& body);
  // Hover text shown over a widget while the pointer rests on it.
  void hover_text(const Response& response, std::string_view text);

  // A single-line text field `width` wide over a text of any length; the
  // response is `changed` in the frame the text changed (typed, pasted or
  // deleted). `id` names it within this region's id scope.
  Response text_field(std::string_view id, std::string& text, float width);
  // A drop-down box `width` wide whose closed face shows `face_text`. A click
  // opens it (`clicked` in that frame) and, while it is open, `open_body` draws
  // its list below it; a click outside or on an entry closes it.
  Response drop_down(std::string_view id, std::string_view face_text, float width,
                     const std::function<void(Region&)>& open_body);
  // An entry of a drop-down's list, highlighted when `selected`; a click on it
  // closes the list.
  Response selectable(const RichText& text, bool selected);
  // A line across the region (along a row: down it) in the middle of
  // `spacing` points of space.
  void separator(float spacing);
  // A block of exactly `size` at the cursor, its widgets' ids scoped by `id`;
  // what its body draws beyond it is cut off.
  void fixed_block(std::string_view id, Vec2 size, Layout layout, const std::function<void(Region&)>& body);

  Painter painter();
  Vec2 measure(const RichText& text, float wrap_width = 0) const;

  // Services of the frame.
  bool key_pressed(platform::Key key) const;
  double input_time() const;
  void request_repaint();
  // 0 → 1 over the animation time while `value` is true, back while false.
  float animate_bool(std::string_view id, bool value);

  // The recorder sees widgets drawn by custom code too.
  void record(WidgetRecord record);
  // The toolkit's id of a text within this region's id scope.
  std::uint32_t id_of(std::string_view text) const;
  void push_id(std::string_view id);
  void pop_id();

 private:
  Rect place(Vec2 size);
  void advance(Rect item);
  // `overlap`: the area yields to widgets drawn over it (and is hovered only
  // once no other widget was hovered in the frame before).
  Response sense_area(Rect rect, Sense sense, std::string_view id, bool overlap);

  Toolkit* toolkit_;
  Rect rect_;
  Layout layout_;
  RegionStyle style_;
  Vec2 cursor_;
  Rect used_;
  bool empty_ = true;
};

}  // namespace installer::gui
