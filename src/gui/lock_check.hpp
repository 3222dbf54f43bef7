// What the uninstall, patch and modify pages show of the programs that hold
// files of an installation: the close-applications dialog and the notices
// that list running processes. The check itself is `locking_processes`.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "gui/region.hpp"
#include "gui/view_slot.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "locking_processes.hpp"
#include "product.hpp"

namespace installer::gui {

// The dialog: the process list in a scroll area, the switch (unless the file
// manager holds a file) and, after a failed forced close, the note to close
// the applications by hand. `narrow` for the patch page.
void close_applications_dialog(Region& region, LockCheck& lock, Language language, bool narrow);

// The forced close and the check after it (a page's `force_close` service
// with the arguments of the click).
using ForcedClose = std::function<LockCheck()>;

// One frame of a forced close: starts it on the runtime on the head's empty
// slot, so that it never holds the window's frames (it pauses after each
// program it ends); shows message 7 and the busy bar; gives the new check once
// it has arrived and empties the slot. The window refuses to close while the
// slot is pending (`flow_running`). A close that ended without a check (the
// task failed) is logged and gives `before` with `close_failed` set.
std::optional<LockCheck> poll_forced_close(Region& region, PageHead& head, const LockCheck& before,
                                           const ForcedClose& close);

// The view a start view's "Retry" switches to: the forced close as above,
// then the view that `next` makes from the new check.
template <class Body>
ViewBox<Body> forced_close_view(LockCheck before, ForcedClose close,
                                std::function<ViewBox<Body>(LockCheck)> next) {
  return make_view<Body>([before = std::move(before), close = std::move(close), next = std::move(next)](
                             Body&, PageHead& head, Region& region) -> ViewSlot<Body> {
    std::optional<LockCheck> lock = poll_forced_close(region, head, before, close);
    if (!lock) return Stay{};
    return new_view<Body>(next(std::move(*lock)));
  });
}

// The running-process notices. Each draws its first list, then, when there are
// processes, message 105 and one "• " line per process.
void warnings_processes_notice(Region& region, std::span<const InstallerWarning> warnings,
                               std::span<const std::string> processes, Rgba colour, Language language);
void texts_processes_notice(Region& region, std::span<const std::string> texts,
                            std::span<const std::string> processes, Rgba colour, Language language);
void dialog_processes_notice(Region& region, std::span<const std::string> processes, Rgba colour,
                             Language language);

}  // namespace installer::gui
