// What a view returns each frame, the boxed views a page holds, the action
// button through which the user moves from view to view and its Back button.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "gui/fonts.hpp"
#include "gui/region.hpp"
#include "gui/message_texts.hpp"
#include "product.hpp"

namespace installer::gui {

struct PageHead;
template <class Body>
struct ViewSlot;

// A view: one step of a page, with its own captured state. Called once per
// frame with the page body, the page head and the drawing region.
template <class Body>
class BoxedView {
 public:
  virtual ~BoxedView() = default;
  virtual ViewSlot<Body> operator()(Body& body, PageHead& head, Region& region) = 0;
};

template <class Body>
using ViewBox = std::unique_ptr<BoxedView<Body>>;

template <class Body>
struct NewView {
  ViewBox<Body> view;
};
struct Exit {};
struct Stay {};

// The outcome of one frame of a view. Assigning a new value drops a boxed
// view held before, so the last write of a frame wins and nothing leaks.
template <class Body>
struct ViewSlot {
  std::variant<NewView<Body>, Exit, Stay> value = Stay{};

  ViewSlot() = default;
  ViewSlot(NewView<Body> v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  ViewSlot(Exit) : value(Exit{}) {}                    // NOLINT(google-explicit-constructor)
  ViewSlot(Stay) : value(Stay{}) {}                    // NOLINT(google-explicit-constructor)

  bool is_stay() const { return std::holds_alternative<Stay>(value); }
  bool is_exit() const { return std::holds_alternative<Exit>(value); }
  bool is_new_view() const { return std::holds_alternative<NewView<Body>>(value); }
};

namespace detail {
template <class Body, class F>
class LambdaView final : public BoxedView<Body> {
 public:
  explicit LambdaView(F f) : f_(std::move(f)) {}
  ViewSlot<Body> operator()(Body& body, PageHead& head, Region& region) override { return f_(body, head, region); }

 private:
  F f_;
};
}  // namespace detail

// Boxes a callable (its captures are the view's state).
template <class Body, class F>
ViewBox<Body> make_view(F f) {
  return std::make_unique<detail::LambdaView<Body, F>>(std::move(f));
}

template <class Body>
ViewSlot<Body> new_view(ViewBox<Body> view) {
  return ViewSlot<Body>(NewView<Body>{std::move(view)});
}

inline constexpr Rgba kPrimaryFill{80, 158, 47, 255};
inline constexpr Rgba kPrimaryLabel{255, 255, 255, 255};
inline constexpr float kNoteSpace = 10.0f;
inline constexpr MessageId kBackMessage = 73;

// The inputs of one action button, given by the call site each frame.
template <class Body>
struct ActionButtonSpec {
  bool primary = false;
  std::string label;
  Language language = Language::EN;
  bool disabled = false;
  ViewSlot<Body>* result = nullptr;
  std::optional<RichText> note;
  std::function<ViewSlot<Body>()> back;  // empty: no Back button
  std::function<void(ViewSlot<Body>&)> on_click;
};

template <class Body>
void back_button(Region& region, Language language, ViewSlot<Body>& result,
                 const std::function<ViewSlot<Body>()>& back) {
  ButtonSpec spec;
  spec.label = font_family_for_language(language, std::string(interface_text(kBackMessage, language)));
  if (region.button(spec).clicked) result = back();
}

// Draws the button (and its note and Back button to its left in a
// right-to-left row); a click runs the click effect in this frame.
template <class Body>
Response action_button(Region& region, ActionButtonSpec<Body>& spec) {
  RichText styled = font_family_for_language(spec.language, spec.label);
  if (spec.primary) styled.colour = kPrimaryLabel;
  ButtonSpec button;
  button.label = spec.disabled ? RichText(spec.label) : styled;
  if (spec.primary) button.fill = kPrimaryFill;
  button.enabled = !spec.disabled;
  Response response = region.button(button);
  if (response.clicked && !spec.disabled && spec.on_click && spec.result != nullptr) spec.on_click(*spec.result);
  if (spec.note) {
    region.add_space(kNoteSpace);
    RichText note = *spec.note;
    if (!note.family) note.family = font_family_for_language(spec.language, "").family;
    region.label(note);
  }
  if (spec.back && spec.result != nullptr) {
    region.nested(Layout::left_to_right(Align::Max), [&](Region& row) {
      back_button<Body>(row, spec.language, *spec.result, spec.back);
    });
  }
  return response;
}

// The placement every call site uses: a nested region over the remaining
// space, right to left, items at the bottom.
template <class Body>
Response placed_action_button(Region& region, ActionButtonSpec<Body>& spec) {
  Response response;
  region.nested(Layout::right_to_left(Align::Max), [&](Region& row) { response = action_button(row, spec); });
  return response;
}

// The form that starts its own `Stay`, draws the button and returns the slot.
template <class Body>
ViewSlot<Body> action_button_slot(Region& region, ActionButtonSpec<Body> spec) {
  ViewSlot<Body> slot;
  spec.result = &slot;
  placed_action_button(region, spec);
  return slot;
}

}  // namespace installer::gui
