/*
 * Lays out and draws widgets in immediate mode over Dear ImGui. A Region is a rectangle with a
 * layout direction and a cursor. Each widget asks place() for a rectangle at the cursor, advance()
 * moves the cursor past it and grows the used rectangle, and the widget then senses input through
 * ImGui's item calls and draws through the current window's draw list. Child regions are built
 * over the available space: nested() reports back how far its child got, while sized() and
 * fixed_block() reserve their size before the child draws. Scroll areas keep the content height of
 * the last frame in the toolkit, and when the toolkit has a recorder, each widget leaves a
 * WidgetRecord of its kind, text, rectangle and state.
 */
#include "gui/region.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/toolkit.hpp"

namespace installer::gui {

namespace {

// Packs the four 0–255 channels into ImGui's 32-bit colour.
ImU32 col(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec2 iv(Vec2 v) { return ImVec2(v.x, v.y); }

// Halves the alpha only: 255 becomes 127.
Rgba faded(Rgba c) { return Rgba{c.r, c.g, c.b, static_cast<std::uint8_t>(c.a / 2)}; }

// The smallest rectangle holding both.
Rect unite(Rect a, Rect b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// An explicit size wins; otherwise headings and body text take their default sizes.
float text_size(const RichText& t) { return t.size.value_or(t.heading ? kHeadingSize : kBodySize); }

std::string family_key(const RichText& t) { return t.family.value_or(std::string()); }

// Null when the toolkit has no font for the family and size; the measure and draw helpers then
// give a zero size and draw nothing.
ImFont* font_of(Toolkit& toolkit, const RichText& t) {
  return static_cast<ImFont*>(toolkit.fonts().font_for(family_key(t), text_size(t)));
}

Vec2 measure_text(Toolkit& toolkit, const RichText& t, float wrap_width) {
  ImFont* font = font_of(toolkit, t);
  if (font == nullptr) return {};
  const char* begin = t.text.data();
  // The width limit is unbounded, and a wrap width of 0 or less means no wrapping.
  ImVec2 s = font->CalcTextSizeA(text_size(t), FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f, begin,
                                 begin + t.text.size());
  return {s.x, s.y};
}

Vec2 draw_text(Toolkit& toolkit, Vec2 at, const RichText& t, Rgba colour, float wrap_width = 0) {
  ImFont* font = font_of(toolkit, t);
  if (font == nullptr) return {};
  toolkit.fonts().note_text(family_key(t), t.text);
  const char* begin = t.text.data();
  // A colour set on the text wins over the default passed in.
  ImGui::GetWindowDrawList()->AddText(font, text_size(t), iv(at), col(t.colour.value_or(colour)), begin,
                                      begin + t.text.size(), wrap_width);
  // The returned size is measured with the same wrap width used for drawing.
  return measure_text(toolkit, t, wrap_width);
}

// Disabled wins over everything, then held, then hovered.
const WidgetVisuals& state_visuals(const Visuals& v, bool enabled, bool hovered, bool held) {
  if (!enabled) return v.noninteractive;
  if (held) return v.active;
  if (hovered) return v.hovered;
  return v.inactive;
}

ImVec4 colour_vec(Rgba c) {
  // Scales each channel to 0–1: 255 gives 1.0 and 51 gives 0.2.
  return ImVec4(static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
                static_cast<float>(c.a) / 255.0f);
}

// The toolkit's own widgets (text fields, the drop-down's list) in the colours,
// font and frame height of the region, for as long as this lives.
class ToolkitLook {
 public:
  // Pushes eleven colours, the body font and three style variables, and the destructor pops the
  // same counts. An instance must therefore end in the same ImGui frame and nesting where it was
  // made, which its scope keeps.
  ToolkitLook(Toolkit& toolkit, float frame_height) {
    const Visuals& v = toolkit.visuals();
    const std::pair<ImGuiCol, Rgba> colours[] = {
        {ImGuiCol_Text, v.noninteractive.fg_stroke.colour},
        {ImGuiCol_FrameBg, v.extreme_bg},
        {ImGuiCol_FrameBgHovered, v.extreme_bg},
        {ImGuiCol_FrameBgActive, v.extreme_bg},
        {ImGuiCol_TextSelectedBg, v.selection_bg},
        {ImGuiCol_PopupBg, v.window_fill},
        {ImGuiCol_Border, v.noninteractive.bg_stroke.colour},
        {ImGuiCol_ScrollbarBg, v.window_fill},
        {ImGuiCol_ScrollbarGrab, v.inactive.bg_fill},
        {ImGuiCol_ScrollbarGrabHovered, v.hovered.bg_fill},
        {ImGuiCol_ScrollbarGrabActive, v.active.bg_fill},
    };
    for (const auto& [slot, colour] : colours) ImGui::PushStyleColor(slot, colour_vec(colour));
    colours_ = static_cast<int>(std::size(colours));
    RichText body("");
    font_ = font_of(toolkit, body);
    if (font_ != nullptr) ImGui::PushFont(font_);
    float font_height = ImGui::GetFontSize();
    // The vertical padding centres the font in the frame: a 24-point frame with a 16-point font
    // gets 4 above and below, and a font taller than the frame gets 0.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, std::max(0.0f, (frame_height - font_height) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  }
  ~ToolkitLook() {
    ImGui::PopStyleVar(3);
    // The font is popped only when one was pushed.
    if (font_ != nullptr) ImGui::PopFont();
    ImGui::PopStyleColor(colours_);
  }
  // A copy would pop everything a second time.
  ToolkitLook(const ToolkitLook&) = delete;
  ToolkitLook& operator=(const ToolkitLook&) = delete;

 private:
  // The pushed font, or null when none was pushed.
  ImFont* font_ = nullptr;
  // How many colours the destructor pops.
  int colours_ = 0;
};

// The most a drop-down's open list grows before it scrolls.
constexpr float kDropDownListHeight = 220.0f;

}  // namespace

// Returns the first record with this text; an empty kind matches any kind.
const WidgetRecord* Recorder::find(std::string_view text, std::string_view kind) const {
  for (const WidgetRecord& w : widgets_) {
    if (w.text == text && (kind.empty() || w.kind == kind)) return &w;
  }
  return nullptr;
}

void Painter::rect_filled(Rect r, float rounding, Rgba fill) {
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(fill), rounding);
}
void Painter::rect_stroke(Rect r, float rounding, Stroke stroke) {
  // A stroke with no width or a fully transparent colour draws nothing.
  if (stroke.width <= 0 || stroke.colour.a == 0) return;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col(stroke.colour), rounding, 0,
                                      stroke.width);
}
void Painter::circle_filled(Vec2 c, float radius, Rgba fill) {
  ImGui::GetWindowDrawList()->AddCircleFilled(iv(c), radius, col(fill), 0);
}
void Painter::circle_stroke(Vec2 c, float radius, Stroke stroke) {
  if (stroke.width <= 0 || stroke.colour.a == 0) return;
  ImGui::GetWindowDrawList()->AddCircle(iv(c), radius, col(stroke.colour), 0, stroke.width);
}
void Painter::line(Vec2 a, Vec2 b, Stroke stroke) {
  ImGui::GetWindowDrawList()->AddLine(iv(a), iv(b), col(stroke.colour), stroke.width);
}
void Painter::polyline(std::span<const Vec2> points, Stroke stroke) {
  std::vector<ImVec2> pts;
  pts.reserve(points.size());
  for (Vec2 p : points) pts.push_back(iv(p));
  ImGui::GetWindowDrawList()->AddPolyline(pts.data(), static_cast<int>(pts.size()), col(stroke.colour), 0,
                                          stroke.width);
}
// Draws the text and then, when recording, adds a text record sized by what was drawn.
Vec2 Painter::text(Vec2 at, const RichText& t, Rgba default_colour) {
  Vec2 size = draw_text(*toolkit_, at, t, default_colour);
  if (Recorder* r = toolkit_->recorder()) {
    WidgetRecord rec;
    rec.kind = "text";
    rec.text = t.text;
    rec.rect = {at.x, at.y, at.x + size.x, at.y + size.y};
    rec.text_colour = t.colour.value_or(default_colour);
    rec.family = family_key(t);
    rec.size = text_size(t);
    rec.role = "label";
    r->add(std::move(rec));
  }
  return size;
}
Vec2 Painter::measure(const RichText& t, float wrap_width) const { return measure_text(*toolkit_, t, wrap_width); }

// The cursor starts at the corner the direction grows from: top-left for top-down and
// left-to-right, bottom-left for bottom-up, and top-right for right-to-left. The used rectangle
// starts as a point there.
Region::Region(Toolkit& toolkit, Rect rect, Layout layout, RegionStyle style)
    : toolkit_(&toolkit), rect_(rect), layout_(layout), style_(style) {
  switch (layout_.direction) {
    case Direction::TopDown:
    case Direction::LeftToRight:
      cursor_ = {rect.x0, rect.y0};
      break;
    case Direction::BottomUp:
      cursor_ = {rect.x0, rect.y1};
      break;
    case Direction::RightToLeft:
      cursor_ = {rect.x1, rect.y0};
      break;
  }
  used_ = {cursor_.x, cursor_.y, cursor_.x, cursor_.y};
}

// Runs from the cursor to the far edge. Once the cursor has passed that edge, the rectangle has
// zero extent instead of a negative one; for example, top-down over y 0 to 100 with the cursor at
// 120 gives y 120 to 120.
Rect Region::available_rect() const {
  switch (layout_.direction) {
    case Direction::TopDown:
      return {rect_.x0, cursor_.y, rect_.x1, std::max(cursor_.y, rect_.y1)};
    case Direction::BottomUp:
      return {rect_.x0, std::min(rect_.y0, cursor_.y), rect_.x1, cursor_.y};
    case Direction::LeftToRight:
      return {cursor_.x, rect_.y0, std::max(cursor_.x, rect_.x1), rect_.y1};
    case Direction::RightToLeft:
      return {std::min(rect_.x0, cursor_.x), rect_.y0, cursor_.x, rect_.y1};
  }
  return rect_;
}

Vec2 Region::available_size() const {
  Rect a = available_rect();
  return {a.width(), a.height()};
}

// The main axis starts at the cursor. The cross axis follows the alignment, and justify stretches
// it to the full cross extent from the start edge. Example: top-down, centred, rect x 0 to 200 and
// width 50 give x 75 to 125.
Rect Region::place(Vec2 size) {
  const bool vertical = layout_.direction == Direction::TopDown || layout_.direction == Direction::BottomUp;
  Rect r;
  if (vertical) {
    float w = layout_.justify ? rect_.width() : size.x;
    switch (layout_.cross) {
      case Align::Min: r.x0 = rect_.x0; break;
      case Align::Centre: r.x0 = rect_.centre().x - w / 2; break;
      case Align::Max: r.x0 = rect_.x1 - w; break;
    }
    if (layout_.justify) r.x0 = rect_.x0;
    r.x1 = r.x0 + w;
    if (layout_.direction == Direction::TopDown) {
      r.y0 = cursor_.y;
      r.y1 = r.y0 + size.y;
    } else {
      r.y1 = cursor_.y;
      r.y0 = r.y1 - size.y;
    }
  } else {
    float h = layout_.justify ? rect_.height() : size.y;
    switch (layout_.cross) {
      case Align::Min: r.y0 = rect_.y0; break;
      case Align::Centre: r.y0 = rect_.centre().y - h / 2; break;
      case Align::Max: r.y0 = rect_.y1 - h; break;
    }
    if (layout_.justify) r.y0 = rect_.y0;
    r.y1 = r.y0 + h;
    if (layout_.direction == Direction::LeftToRight) {
      r.x0 = cursor_.x;
      r.x1 = r.x0 + size.x;
    } else {
      r.x1 = cursor_.x;
      r.x0 = r.x1 - size.x;
    }
  }
  return r;
}

// The cursor moves past the item plus the item spacing. The first item replaces the used point
// instead of joining it, so the start corner never widens the used rectangle.
void Region::advance(Rect item) {
  switch (layout_.direction) {
    case Direction::TopDown: cursor_.y = item.y1 + style_.item_spacing.y; break;
    case Direction::BottomUp: cursor_.y = item.y0 - style_.item_spacing.y; break;
    case Direction::LeftToRight: cursor_.x = item.x1 + style_.item_spacing.x; break;
    case Direction::RightToLeft: cursor_.x = item.x0 - style_.item_spacing.x; break;
  }
  used_ = empty_ ? item : unite(used_, item);
  empty_ = false;
}

// Moves only the cursor: the space is not part of the used rectangle, so nested() ignores trailing
// space.
void Region::add_space(float points) {
  switch (layout_.direction) {
    case Direction::TopDown: cursor_.y += points; break;
    case Direction::BottomUp: cursor_.y -= points; break;
    case Direction::LeftToRight: cursor_.x += points; break;
    case Direction::RightToLeft: cursor_.x -= points; break;
  }
}

// The child lays out over the whole available rectangle. The parent stays unchanged when the child
// used nothing and no min_height is asked.
void Region::nested(Layout layout, const std::function<void(Region&)>& body, float min_height) {
  Rect avail = available_rect();
  Region child(*toolkit_, avail, layout, style_);
  body(child);
  if (child.empty_ && min_height <= 0) return;
  // An empty child with a min_height counts as a point at the available corner.
  Rect item = child.empty_ ? Rect{avail.x0, avail.y0, avail.x0, avail.y0} : child.used_;
  // From the parent's cursor to the far edge of what the child used.
  switch (layout_.direction) {
    // Example: top-down, available from y 100, child used 120 to 150 and min_height 0. The item
    // runs from 100 to 150 and the cursor moves to 150 plus spacing. min_height applies only to
    // vertical layouts.
    case Direction::TopDown: item.y0 = avail.y0; item.y1 = std::max(item.y1, avail.y0 + min_height); break;
    case Direction::BottomUp: item.y1 = avail.y1; item.y0 = std::min(item.y0, avail.y1 - min_height); break;
    case Direction::LeftToRight: item.x0 = avail.x0; break;
    case Direction::RightToLeft: item.x1 = avail.x1; break;
  }
  advance(item);
}

void Region::fixed_height(float height, Layout layout, const std::function<void(Region&)>& body) {
  Rect avail = available_rect();
  // Uses the full available width at the given height.
  sized({avail.width(), height}, layout, body);
}

void Region::row(float height, const std::function<void(Region&)>& body) {
  Rect avail = available_rect();
  sized({avail.width(), height}, Layout::left_to_right(Align::Centre), body);
}

void Region::message_region(const std::function<void(Region&)>& body) {
  Rect avail = available_rect();
  // Takes the upper half of what is left, filled bottom-up and centred, so the content sits just
  // above the middle of the remaining space.
  sized({avail.width(), avail.height() / 2}, Layout::bottom_up(Align::Centre), body);
}

void Region::on_rect(Rect rect, Layout layout, const std::function<void(Region&)>& body) {
  // Draws into any rectangle without placing it, so the parent's cursor and used rectangle stay as
  // they are.
  Region child(*toolkit_, rect, layout, style_);
  body(child);
}

void Region::sized(Vec2 size, Layout layout, const std::function<void(Region&)>& body) {
  // The space is reserved before the body runs, so the parent advances by exactly `size` whatever
  // the child draws.
  Rect r = place(size);
  advance(r);
  Region child(*toolkit_, r, layout, style_);
  body(child);
}

std::uint32_t Region::id_of(std::string_view text) const {
  // Hashed into ImGui's current id stack, so ids pushed with push_id keep the same text distinct
  // per row.
  return ImGui::GetID(text.data(), text.data() + text.size());
}
void Region::push_id(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
void Region::pop_id() { ImGui::PopID(); }

Response Region::sense_rect(Rect rect, Sense sense, std::string_view id_text) {
  return sense_area(rect, sense, id_text, true);
}

Response Region::sense_area(Rect rect, Sense sense, std::string_view id_text, bool overlap) {
  Response response;
  response.rect = rect;
  ImGuiID id = id_of(id_text);
  ImRect bb(rect.x0, rect.y0, rect.x1, rect.y1);
  // An item ImGui rejects, such as one clipped out of view, reports nothing: it is neither hovered
  // nor clicked.
  if (!ImGui::ItemAdd(bb, id)) return response;
  if (sense == Sense::Hover) {
    response.hovered = ImGui::ItemHoverable(bb, id);
    return response;
  }
  bool hovered = false;
  bool held = false;
  bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, overlap ? ImGuiButtonFlags_AllowItemOverlap : 0);
  // Widgets drawn over this area later (the close button over the title bar) take the pointer.
  if (overlap) ImGui::SetItemAllowOverlap();
  response.hovered = hovered;
  if (sense == Sense::Click) {
    response.clicked = pressed;
  } else {
    // A drag lasts while the item is held with the left mouse button down, and it starts on the
    // frame of the press.
    response.dragged = held && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    response.drag_started = response.dragged && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  }
  return response;
}

Response Region::allocate(Vec2 size, Sense sense, std::string_view id_text) {
  Rect r = place(size);
  advance(r);
  // An empty id gets a numbered one from the toolkit's counter.
  std::string id = id_text.empty() ? "##auto" + std::to_string(toolkit_->next_auto_id()) : std::string(id_text);
  return sense_rect(r, sense, id);
}

Response Region::label(const RichText& text) {
  Vec2 size = measure(text);
  Rect r = place(size);
  advance(r);
  Rgba colour = toolkit_->visuals().noninteractive.fg_stroke.colour;
  draw_text(*toolkit_, {r.x0, r.y0}, text, colour);
  Response response{r};
  // Hover is a plain rectangle test, so a label takes no part in ImGui's item hover and never
  // blocks another widget.
  response.hovered = ImGui::IsMouseHoveringRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1));
  WidgetRecord rec;
  rec.kind = "label";
  rec.text = text.text;
  rec.rect = r;
  rec.hovered = response.hovered;
  rec.text_colour = text.colour.value_or(colour);
  rec.family = family_key(text);
  rec.size = text_size(text);
  rec.role = "label";
  record(std::move(rec));
  return response;
}

Response Region::wrapping_label(const RichText& text) {
  // At least 1 point, because measure_text reads a wrap width of 0 as no wrapping and would keep
  // the text on one line.
  float wrap = std::max(available_size().x, 1.0f);
  Vec2 size = measure(text, wrap);
  Rect r = place(size);
  advance(r);
  Rgba colour = toolkit_->visuals().noninteractive.fg_stroke.colour;
  draw_text(*toolkit_, {r.x0, r.y0}, text, colour, wrap);
  Response response{r};
  response.hovered = ImGui::IsMouseHoveringRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1));
  WidgetRecord rec;
  rec.kind = "label";
  rec.text = text.text;
  rec.rect = r;
  rec.text_colour = text.colour.value_or(colour);
  rec.family = family_key(text);
  rec.size = text_size(text);
  rec.role = "label";
  record(std::move(rec));
  return response;
}

Response Region::button(const ButtonSpec& spec) {
  RichText label = spec.label;
  if (!label.size) label.size = kButtonTextSize;
  Vec2 text = measure(label);
  Vec2 pad = style_.button_padding;
  Vec2 size{text.x + 2 * pad.x, text.y + 2 * pad.y};
  // A full-size button is at least interact_height high, and min_size can raise either side.
  // Example: text 60 by 16 with padding 8 by 4 gives 76 by 24, raised to interact_height if that
  // is more.
  if (!spec.small) size.y = std::max(size.y, style_.interact_height);
  size.x = std::max(size.x, spec.min_size.x);
  size.y = std::max(size.y, spec.min_size.y);
  Rect r = place(size);
  advance(r);

  std::string id = "##button" + std::to_string(toolkit_->next_auto_id());
  Response response{r};
  bool held = false;
  ImRect bb(r.x0, r.y0, r.x1, r.y1);
  ImGuiID iid = id_of(id);
  if (ImGui::ItemAdd(bb, iid)) {
    // A disabled button never runs the button behaviour, so it is never clicked or held; hover is
    // still tested for the record.
    if (spec.enabled) {
      bool hovered = false;
      response.clicked = ImGui::ButtonBehavior(bb, iid, &hovered, &held);
      response.hovered = hovered;
    } else {
      response.hovered = ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
    }
  }
  const Visuals& v = toolkit_->visuals();
  const WidgetVisuals& wv = state_visuals(v, spec.enabled, response.hovered && spec.enabled, held);
  bool frame = spec.frame && style_.button_frame;
  Painter p(*toolkit_);
  std::optional<Rgba> fill;
  // Filled when framed, or when an enabled button is hovered or held. Otherwise `fill` stays
  // empty, and the record shows that.
  if (frame || (spec.enabled && (response.hovered || held))) {
    fill = spec.fill.value_or(wv.weak_bg_fill);
    Rect fr = r.shrink(-wv.expansion);
    p.rect_filled(fr, wv.rounding, *fill);
    p.rect_stroke(fr, wv.rounding, wv.bg_stroke);
  }
  Rgba text_colour = label.colour.value_or(wv.fg_stroke.colour);
  // Disabled text takes the non-interactive colour at half alpha, whatever colour the label sets.
  if (!spec.enabled) text_colour = faded(v.noninteractive.fg_stroke.colour);
  RichText drawn = label;
  drawn.colour = text_colour;
  // The label is centred in the button's rectangle.
  float tx = r.centre().x - text.x / 2;
  float ty = r.centre().y - text.y / 2;
  draw_text(*toolkit_, {tx, ty}, drawn, text_colour);

  WidgetRecord rec;
  rec.kind = spec.small ? "small_button" : "button";
  rec.text = label.text;
  rec.rect = r;
  rec.enabled = spec.enabled;
  rec.hovered = response.hovered;
  rec.clicked = response.clicked;
  rec.fill = fill;
  rec.text_colour = text_colour;
  rec.family = family_key(label);
  rec.size = text_size(label);
  rec.role = "button";
  record(std::move(rec));
  return response;
}

Response Region::link(const RichText& text) {
  Vec2 size = measure(text);
  Rect r = place(size);
  advance(r);
  // A link lies under nothing: it takes the pointer at once, also in the
  // frame the pointer arrives from another widget.
  Response response = sense_area(r, Sense::Click, "##link" + std::to_string(toolkit_->next_auto_id()), false);
  Rgba colour = toolkit_->visuals().hyperlink;
  draw_text(*toolkit_, {r.x0, r.y0}, text, colour);
  // Links are underlined always, not only under the pointer.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(r.x0, r.y1), ImVec2(r.x1, r.y1), col(text.colour.value_or(colour)),
                                      1.0f);
  // The hand cursor shows while the pointer is over the link.
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  WidgetRecord rec;
  rec.kind = "link";
  rec.text = text.text;
  rec.rect = r;
  rec.hovered = response.hovered;
  rec.clicked = response.clicked;
  rec.text_colour = text.colour.value_or(colour);
  rec.family = family_key(text);
  rec.size = text_size(text);
  rec.role = "link";
  record(std::move(rec));
  return response;
}

Response Region::hyperlink(const RichText& text, std::string_view url) {
  Response response = link(text);
  // Turns the record link() just added into a hyperlink that carries the URL as its hover text.
  if (Recorder* r = toolkit_->recorder(); r != nullptr && !r->widgets().empty()) {
    r->widgets().back().kind = "hyperlink";
    r->widgets().back().hover_text = std::string(url);
  }
  // A click opens the URL through the toolkit.
  if (response.clicked) toolkit_->open_url(url);
  return response;
}

Response Region::image(std::string_view uri, std::span<const std::uint8_t> bytes, Vec2 max_size) {
  toolkit_->include_bytes(uri, bytes);
  // The bytes are handed to the toolkit under the URI before loading. Until an image is ready, the
  // widget keeps max_size.
  auto loaded = toolkit_->load_image(uri, max_size);
  Vec2 size = max_size;
  std::optional<Toolkit::Texture> texture;
  if (loaded) {
    if (auto* ready = std::get_if<ImageReady>(&*loaded)) {
      float w = static_cast<float>(ready->image->width);
      float h = static_cast<float>(ready->image->height);
      // Scales to fit max_size, keeping the aspect ratio: 400 by 200 into 200 by 200 gives a scale
      // of 0.5, so 200 by 100. Smaller images are scaled up the same way.
      float scale = std::min({max_size.x / w, max_size.y / h});
      size = {w * scale, h * scale};
      texture = toolkit_->texture_for(uri, *ready->image);
    }
  }
  Rect r = place(size);
  advance(r);
  if (texture) {
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture->handle), ImVec2(r.x0, r.y0),
                                         ImVec2(r.x1, r.y1));
  } else {
    // The toolkit's placeholder for an image that is loading or failed.
    Painter(*toolkit_).rect_stroke(r, 2, {1, toolkit_->visuals().error_fg});
  }
  WidgetRecord rec;
  rec.kind = "image";
  rec.text = std::string(uri);
  rec.rect = r;
  rec.role = "image";
  // The record is enabled only when a texture was drawn.
  rec.enabled = texture.has_value();
  record(std::move(rec));
  return Response{r};
}

void Region::scroll_area(std::string_view id, float max_height, bool hidden_bar,
                         const std::function<void(Region&)>& body) {
  Rect avail = available_rect();
  std::uint32_t key = id_of(id);
  // The content height measured on the last frame.
  float content = toolkit_->remembered(key);
  // The space to scroll in, then shrunk to the content.
  float room = std::max(std::min(max_height, avail.height()), kMinScrolledHeight);
  // Example: max_height 350, 500 available and content of 120 last frame give room 350 and height
  // 120. Content of 900 gives height 350, and the rest scrolls.
  float height = std::min(room, content);
  Rect r = place({avail.width(), height});
  // The area spans the whole available width whatever the alignment.
  r.x0 = avail.x0;
  r.x1 = avail.x1;
  advance(r);
  ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (hidden_bar) flags |= ImGuiWindowFlags_NoScrollbar;
  std::string child_id(id);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The toolkit reads a zero size as "fill the rest": an empty area is one point high to it.
  if (ImGui::BeginChild(child_id.c_str(), ImVec2(r.width(), std::max(r.height(), 1.0f)), false, flags)) {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    // The inner region is as wide as the area, less 10 points when the bar shows, and 1e6 points
    // high so its layout never runs out of room.
    Region inner(*toolkit_, {origin.x, origin.y, origin.x + r.width() - (hidden_bar ? 0 : 10), origin.y + 1e6f},
                 Layout::top_down(), style_);
    body(inner);
    // The content height runs from the child's origin to the end of what the body used; empty
    // content counts as 0.
    float used = inner.empty_ ? 0 : inner.used_.y1 - origin.y;
    // The area takes its new height on the next frame: draw it at once.
    if (used != content) request_repaint();
    toolkit_->remember(key, used);
    // The dummy gives the child window its content height, which sets how far it scrolls.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(1, used));
  }
  ImGui::EndChild();
  // Pops the window padding pushed before BeginChild; EndChild runs whether or not BeginChild
  // returned true, as ImGui requires.
  ImGui::PopStyleVar();
}

void Region::hover_text(const Response& response, std::string_view text) {
  if (Recorder* r = toolkit_->recorder()) {
    // The hover text goes on the latest record with the same rectangle, searching from the end.
    for (auto it = r->widgets().rbegin(); it != r->widgets().rend(); ++it) {
      if (it->rect == response.rect) {
        it->hover_text = std::string(text);
        break;
      }
    }
  }
  // No tooltip is shown unless the widget is hovered and the text is not empty.
  if (!response.hovered || text.empty()) return;
  ImGui::BeginTooltip();
  RichText t{std::string(text)};
  ImFont* font = font_of(*toolkit_, t);
  if (font != nullptr) ImGui::PushFont(font);
  toolkit_->fonts().note_text("", text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (font != nullptr) ImGui::PopFont();
  ImGui::EndTooltip();
}

Response Region::text_field(std::string_view id_text, std::string& text, float width) {
  // At least interact_height, or the height of "Ag" plus 4 when the font is taller.
  float height = std::max(style_.interact_height, measure(RichText("Ag")).y + 4);
  Rect r = place({width, height});
  advance(r);
  Response response{r};
  toolkit_->fonts().note_text("", text);
  {
    // The look is pushed only for the input call and popped at the end of this block, before the
    // record is made.
    ToolkitLook look(*toolkit_, height);
    ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
    ImGui::SetNextItemWidth(std::max(r.width(), 1.0f));
    // The text is a std::string that the toolkit grows as needed: a pasted
    // path of any length is kept whole.
    std::string label = "##" + std::string(id_text);
    response.changed = ImGui::InputText(label.c_str(), &text);
    response.hovered = ImGui::IsItemHovered();
    // Clicked means the field became active this frame.
    response.clicked = ImGui::IsItemActivated();
  }
  if (response.changed) toolkit_->fonts().note_text("", text);
  WidgetRecord rec;
  rec.kind = "text_field";
  rec.text = text;
  rec.rect = r;
  rec.hovered = response.hovered;
  rec.clicked = response.clicked;
  rec.text_colour = toolkit_->visuals().noninteractive.fg_stroke.colour;
  rec.fill = toolkit_->visuals().extreme_bg;
  rec.size = kBodySize;
  rec.role = "textbox";
  record(std::move(rec));
  return response;
}

Response Region::drop_down(std::string_view id_text, std::string_view face_text, float width,
                           const std::function<void(Region&)>& open_body) {
  RichText face{std::string(face_text)};
  face.size = kBodySize;
  Vec2 pad = style_.button_padding;
  float height = std::max(style_.interact_height, measure(RichText("Ag")).y + 2 * pad.y);
  Rect r = place({width, height});
  advance(r);
  Response response{r};

  ImGuiID id = id_of(id_text);
  // The popup id is derived from the face's id the way ImGui's combo derives it, so
  // BeginComboPopup below finds the same popup.
  ImGuiID popup_id = ImHashStr("##ComboPopup", 0, id);
  ImRect bb(r.x0, r.y0, r.x1, r.y1);
  bool held = false;
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    response.hovered = hovered;
    // While the list is open a click elsewhere (also on this face) closes it
    // and reaches nothing below it, so a press here always means "open".
    if (pressed && !ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
      ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
      response.clicked = true;
    }
  }
  bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);

  const Visuals& v = toolkit_->visuals();
  // An open list uses the open look regardless of hover.
  const WidgetVisuals& wv = open ? v.open : state_visuals(v, true, response.hovered, held);
  Painter p(*toolkit_);
  // The rounding is capped at half the height.
  float rounding = std::min(wv.rounding, height / 2);
  p.rect_filled(r, rounding, wv.bg_fill);
  p.rect_stroke(r, rounding, wv.bg_stroke);
  // The arrow at the right edge, the face text left of it (cut off there).
  float arrow = height * 0.35f;
  Vec2 tip{r.x1 - pad.x - 4 - arrow / 2, r.centre().y + arrow / 3};
  ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(tip.x - arrow / 2, tip.y - arrow * 2 / 3),
                                                ImVec2(tip.x + arrow / 2, tip.y - arrow * 2 / 3), ImVec2(tip.x, tip.y),
                                                col(wv.fg_stroke.colour));
  Vec2 face_size = measure(face);
  float text_right = tip.x - arrow / 2 - 4;
  // The face text is clipped 4 points left of the arrow, and the clip never ends left of the
  // face's own left edge.
  ImGui::PushClipRect(ImVec2(r.x0, r.y0), ImVec2(std::max(r.x0, text_right), r.y1), true);
  draw_text(*toolkit_, {r.x0 + pad.x + 4, r.centre().y - face_size.y / 2}, face, wv.fg_stroke.colour);
  ImGui::PopClipRect();
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  WidgetRecord rec;
  rec.kind = "drop_down";
  rec.text = std::string(face_text);
  rec.rect = r;
  rec.hovered = response.hovered;
  rec.clicked = response.clicked;
  rec.selected = open;
  rec.fill = wv.bg_fill;
  rec.text_colour = wv.fg_stroke.colour;
  rec.size = kBodySize;
  rec.role = "combobox";
  record(std::move(rec));

  // While the list is closed, the list body is never called.
  if (!open) return response;
  ToolkitLook look(*toolkit_, height);
  // The open list is exactly as wide as the face.
  ImGui::SetNextWindowSizeConstraints(ImVec2(r.width(), 0), ImVec2(r.width(), kDropDownListHeight));
  if (ImGui::BeginComboPopup(popup_id, bb, ImGuiComboFlags_None)) {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float inner_width = std::max(1.0f, r.width() - 2 * ImGui::GetStyle().FramePadding.x);
    Region list(*toolkit_, {origin.x, origin.y, origin.x + inner_width, origin.y + 1e6f}, Layout::top_down(),
                style_);
    // Entries touch, with no spacing between them.
    list.style().item_spacing.y = 0;
    open_body(list);
    // The list's window takes the size of what the body drew.
    float used = list.empty_ ? 0 : list.used_.y1 - origin.y;
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(inner_width, std::max(used, 1.0f)));
    ImGui::EndCombo();
  }
  return response;
}

Response Region::selectable(const RichText& text, bool selected) {
  Vec2 pad = style_.button_padding;
  Vec2 size = measure(text);
  Vec2 avail = available_size();
  const bool vertical = layout_.direction == Direction::TopDown || layout_.direction == Direction::BottomUp;
  float width = vertical ? std::max(avail.x, size.x + 2 * pad.x) : size.x + 2 * pad.x;
  // In a vertical layout an entry fills the available width, and is at least as wide as its text
  // plus padding. The height is at least interact_height.
  float height = std::max(size.y + 2 * pad.y, style_.interact_height);
  Rect r = place({width, height});
  advance(r);
  Response response = sense_area(r, Sense::Click, "##selectable" + std::to_string(toolkit_->next_auto_id()), false);
  const Visuals& v = toolkit_->visuals();
  Painter p(*toolkit_);
  // Selected wins over hovered for the fill.
  if (selected) {
    p.rect_filled(r, 2, v.selection_bg);
  } else if (response.hovered) {
    p.rect_filled(r, 2, v.hovered.bg_fill);
  }
  Rgba colour = response.hovered || selected ? v.hovered.fg_stroke.colour : v.inactive.fg_stroke.colour;
  draw_text(*toolkit_, {r.x0 + pad.x, r.centre().y - size.y / 2}, text, colour);
  // An entry of a drop-down's list closes the list when picked.
  if (response.clicked) ImGui::CloseCurrentPopup();

  WidgetRecord rec;
  rec.kind = "selectable";
  rec.text = text.text;
  rec.rect = r;
  rec.hovered = response.hovered;
  rec.clicked = response.clicked;
  rec.selected = selected;
  rec.text_colour = text.colour.value_or(colour);
  rec.family = family_key(text);
  rec.size = text_size(text);
  rec.role = "option";
  record(std::move(rec));
  return response;
}

void Region::separator(float spacing) {
  const bool vertical = layout_.direction == Direction::TopDown || layout_.direction == Direction::BottomUp;
  Rect avail = available_rect();
  // The band is `spacing` thick along the layout and spans the whole cross extent; the line runs
  // through its middle.
  Rect r = place(vertical ? Vec2{avail.width(), spacing} : Vec2{spacing, avail.height()});
  if (vertical) {
    r.x0 = avail.x0;
    r.x1 = avail.x1;
  } else {
    r.y0 = avail.y0;
    r.y1 = avail.y1;
  }
  advance(r);
  Stroke stroke = toolkit_->visuals().noninteractive.bg_stroke;
  Vec2 c = r.centre();
  if (vertical) {
    painter().line({r.x0, c.y}, {r.x1, c.y}, stroke);
  } else {
    painter().line({c.x, r.y0}, {c.x, r.y1}, stroke);
  }
  WidgetRecord rec;
  rec.kind = "separator";
  rec.rect = r;
  rec.fill = stroke.colour;
  rec.role = "separator";
  record(std::move(rec));
}

void Region::fixed_block(std::string_view id, Vec2 size, Layout layout, const std::function<void(Region&)>& body) {
  Rect r = place(size);
  advance(r);
  // The block's record comes before the records of its content.
  WidgetRecord rec;
  rec.kind = "block";
  rec.text = std::string(id);
  rec.rect = r;
  rec.role = "group";
  record(std::move(rec));
  // The id and the clip rectangle are pushed for the body and popped after it in reverse order, so
  // content outside the block is cut off and its ids stay local to it.
  push_id(id);
  ImGui::PushClipRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), true);
  Region child(*toolkit_, r, layout, style_);
  body(child);
  ImGui::PopClipRect();
  pop_id();
}

Painter Region::painter() { return Painter(*toolkit_); }

Vec2 Region::measure(const RichText& text, float wrap_width) const {
  return measure_text(*toolkit_, text, wrap_width);
}

bool Region::key_pressed(platform::Key key) const {
  // false: a held key does not repeat.
  return ImGui::IsKeyPressed(toolkit_->host().key_index(key), false);
}

double Region::input_time() const { return ImGui::GetTime(); }

void Region::request_repaint() { toolkit_->host().request_repaint(); }

float Region::animate_bool(std::string_view id, bool value) {
  float t = toolkit_->animate_bool(id_of(id), value, ImGui::GetTime());
  // Keeps repainting until the animation reaches 1 or 0.
  if (t != (value ? 1.0f : 0.0f)) request_repaint();
  return t;
}

void Region::record(WidgetRecord rec) {
  // Nothing is recorded without a recorder.
  if (Recorder* r = toolkit_->recorder()) r->add(std::move(rec));
}

}  // namespace installer::gui
