// What a page shows when its run has ended badly or with warnings: the rows of
// result buttons (leave, retry the run, remove the product) and the failure
// view that offers only "Exit".
//
// A row draws its buttons right to left in the region its view gives it (a
// nested region over the remaining space, right to left, at the bottom), so
// its first button is the rightmost. "Retry" and "Remove product" empty the
// page's promise and switch to the view the supplier builds; that view starts
// its run again on its first frame.
#pragma once

#include <functional>
#include <utility>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "gui/app.hpp"
#include "gui/error_details.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/region.hpp"
#include "gui/slideshow.hpp"
#include "gui/toolkit.hpp"
#include "gui/view_slot.hpp"
#include "installer_warning.hpp"
#include "gui/message_texts.hpp"
#include "post_uninstall.hpp"

namespace installer::gui {

inline constexpr MessageId kRemoveProductMessage = 41;
inline constexpr MessageId kRetryMessage = 125;
inline constexpr MessageId kRemovedWithWarningsMessage = 58;
inline constexpr std::string_view kInstallPageTarget = "installer::gui::install";

// Builds the view a button switches to (a fresh instance on every click).
template <class Body>
using ViewSupplier = std::function<ViewBox<Body>()>;

namespace detail {

inline bool plain_button(Region& region, MessageId message, Language language) {
  ButtonSpec spec;
  spec.label = RichText(std::string(interface_text(message, language)));
  return region.button(spec).clicked;
}

// The page's run is dropped and the supplied view starts it again.
template <class Body>
void restart_with(PageHead& head, ViewSlot<Body>& slot, const ViewSupplier<Body>& next) {
  head.promise.reset();
  slot = new_view<Body>(next());
}

}  // namespace detail

// Install failure: "Exit" (after starting the post-uninstall script for the
// installation directory; a failure is logged and the window closes all the
// same), "Retry". While the row shows, the window owes that script to any
// other end as well.
// `start_script` starts the post-uninstall script (the page's own call).
template <class Body>
void install_failure_row(Region& region, PageHead& head, ViewSlot<Body>& slot, const Path& install_dir,
                         const ViewSupplier<Body>& retry,
                         const std::function<Result<void>(const Path&)>& start_script) {
  head.clean_up = CleanUpScript{start_script, install_dir, kInstallPageTarget, {}};
  if (detail::plain_button(region, kExitMessage, head.language)) {
    start_clean_up(head);
    slot = Exit{};
  }
  if (detail::plain_button(region, kRetryMessage, head.language)) detail::restart_with(head, slot, retry);
}

template <class Body>
void install_failure_row(Region& region, PageHead& head, ViewSlot<Body>& slot, const Path& install_dir,
                         const ViewSupplier<Body>& retry) {
  install_failure_row(region, head, slot, install_dir, retry,
                      [](const Path& dir) { return start_post_uninstall_script(dir); });
}

// Uninstall failure: "Exit", "Retry".
template <class Body>
void uninstall_failure_row(Region& region, PageHead& head, ViewSlot<Body>& slot, const ViewSupplier<Body>& retry) {
  if (detail::plain_button(region, kExitMessage, head.language)) slot = Exit{};
  if (detail::plain_button(region, kRetryMessage, head.language)) detail::restart_with(head, slot, retry);
}

// Modify failure: "Exit", "Remove product".
template <class Body>
void modify_failure_row(Region& region, PageHead& head, ViewSlot<Body>& slot, const ViewSupplier<Body>& remove) {
  if (detail::plain_button(region, kExitMessage, head.language)) slot = Exit{};
  if (detail::plain_button(region, kRemoveProductMessage, head.language)) detail::restart_with(head, slot, remove);
}

// Patch failure: "Exit", "Remove product", "Retry".
template <class Body>
void patch_failure_row(Region& region, PageHead& head, ViewSlot<Body>& slot, const ViewSupplier<Body>& remove,
                       const ViewSupplier<Body>& retry) {
  if (detail::plain_button(region, kExitMessage, head.language)) slot = Exit{};
  if (detail::plain_button(region, kRemoveProductMessage, head.language)) detail::restart_with(head, slot, remove);
  if (detail::plain_button(region, kRetryMessage, head.language)) detail::restart_with(head, slot, retry);
}

// Uninstall with warnings: "Exit" (after starting the post-uninstall script
// the view owes, if any), the details toggle ("Back" while the details show,
// else "Show warning(s)"), then "Retry" while the details show or message 58
// in the note colour while they do not (both as the toggle left them in this
// frame).
template <class Body>
void uninstall_warnings_row(Region& region, PageHead& head, ViewSlot<Body>& slot, bool& show_details,
                            Rgba note_colour, const ViewSupplier<Body>& retry) {
  if (detail::plain_button(region, kExitMessage, head.language)) {
    start_clean_up(head);
    slot = Exit{};
  }
  if (detail::plain_button(region, show_details ? kBackMessage : kShowWarningsMessage, head.language)) {
    show_details = !show_details;
  }
  if (show_details) {
    if (detail::plain_button(region, kRetryMessage, head.language)) detail::restart_with(head, slot, retry);
  } else {
    region.add_space(10);
    region.label(RichText(std::string(interface_text(kRemovedWithWarningsMessage, head.language))).coloured(note_colour));
  }
}

// The busy bar along the bottom of the remaining space.
inline void busy_bar_at_bottom(Region& region) {
  region.nested(Layout{Direction::BottomUp, Align::Centre, true}, [](Region& bar) { busy_progress_bar(bar); });
}

// "Exit" beside a green note, asking for the user's attention on every frame
// it shows; the click runs `on_exit` first.
template <class Body>
ViewSlot<Body> exit_with_note(Region& region, PageHead& head, MessageId note, std::function<void()> on_exit = {}) {
  region.toolkit().host().request_attention();
  ActionButtonSpec<Body> exit;
  exit.label = std::string(interface_text(kExitMessage, head.language));
  exit.language = head.language;
  exit.note = RichText(std::string(interface_text(note, head.language))).coloured(success_colour(region));
  exit.on_click = [on_exit = std::move(on_exit)](ViewSlot<Body>& result) {
    if (on_exit) on_exit();
    result = Exit{};
  };
  return action_button_slot(region, std::move(exit));
}

// The upper part of a failure step: the heading in the error colour, then
// the details with the log file and the support contact.
inline void failure_block(Region& region, const ErrorDetails& details, const PageHead& head) {
  const Rgba error = region.toolkit().visuals().error_fg;
  failure_heading(region, head.language, error);
  region.add_space(10);
  region.nested(Layout::top_down(),
                [&](Region& column) { support_contact_panel(column, details, error, head.language, head.log_file); });
}

// The finished-with-warnings step of a page that shows the highlight
// slideshow (its body's `slideshow`): the slideshow, or the warnings once
// shown, above "Exit" and the toggle.
template <class Body>
ViewBox<Body> slideshow_warnings_view(InstallerWarnings warnings) {
  return make_view<Body>([warnings = std::move(warnings), show_details = false](Body& body, PageHead& head,
                                                                                Region& region) mutable {
    const Rgba warn = region.toolkit().visuals().warn_fg;
    if (show_details) {
      text_row(region, TextRow::WarningsHeading, head.language, warn);
      region.add_space(10);
      region.nested(Layout::top_down(), [&](Region& column) { result_scroll_area(column, warnings, warn); });
    } else {
      show_highlight_slideshow(body.slideshow, region, head.language);
    }
    ViewSlot<Body> slot;
    region.nested(Layout::right_to_left(Align::Max),
                  [&](Region& row) { warnings_view(row, head, slot, show_details, warn); });
    return slot;
  });
}

// The failure view: the heading, the details with the log file and the
// support contact, and "Exit". It owns its record and never switches.
template <class Body>
ViewBox<Body> failure_view(ErrorDetails details) {
  return make_view<Body>([details = std::move(details)](Body&, PageHead& head, Region& region) {
    failure_block(region, details, head);
    ViewSlot<Body> slot;
    ActionButtonSpec<Body> exit;
    exit.label = std::string(interface_text(kExitMessage, head.language));
    exit.language = head.language;
    exit.result = &slot;
    exit.on_click = [](ViewSlot<Body>& result) { result = Exit{}; };
    placed_action_button(region, exit);
    return slot;
  });
}

}  // namespace installer::gui
