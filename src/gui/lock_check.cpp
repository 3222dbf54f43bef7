/*
 * Draws what a page shows of the programs holding installation files: one frame of a forced close,
 * the close-applications dialog and three process notices. `poll_forced_close` keeps its task in
 * the head's `forced_close` slot. It starts the task on the first frame, polls it on each frame
 * after that, and empties the slot once it hands back the new check, so a later "Retry" starts a
 * fresh task.
 */
#include "gui/lock_check.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "gui/custom_button.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/result_views.hpp"
#include "gui/toolkit.hpp"
#include "messages.hpp"
#include "promise.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kCloseManually = 14;
constexpr MessageId kAutoClose = 17;
constexpr MessageId kDeselectInExplorer = 56;
constexpr MessageId kCloseProcesses = 105;

constexpr float kDialogHeight = 315;
constexpr float kNarrowDialogHeight = 280;

}  // namespace

std::optional<LockCheck> poll_forced_close(Region& region, PageHead& head, const LockCheck& before,
                                           const ForcedClose& close) {
  // Starts the task only when the slot is empty, so later frames poll the same task; `close` is
  // copied into it because the task outlives this call.
  if (!head.forced_close) {
    head.forced_close = spawn_promise([close]() -> Result<LockCheck> { return close(); });
  }
  head.forced_close->poll();
  text_row(region, TextRow::ProcessNote, head.language);
  busy_bar_at_bottom(region);
  const Result<LockCheck>* done = head.forced_close->ready();
  // Still pending: the caller stays on its view and calls again on the next frame.
  if (done == nullptr) return std::nullopt;
  std::optional<LockCheck> lock;
  if (*done) {
    lock = **done;
  } else {
    LOG_ERROR(kLockCheckTarget, "Could not force shut down: {}", fmt_error(done->error()));
    // A failed task yields the earlier check with `close_failed` set, which makes the dialog show
    // the note to close the applications by hand.
    lock = before;
    lock->close_failed = true;
  }
  // Emptying the slot lets the next forced close start anew.
  head.forced_close.reset();
  return lock;
}

void close_applications_dialog(Region& region, LockCheck& lock, Language language, bool narrow) {
  const float height = narrow ? kNarrowDialogHeight : kDialogHeight;
  const Visuals& visuals = region.toolkit().visuals();
  const Rgba error = visuals.error_fg;
  const Rgba warning = visuals.warn_fg;
  // The process list sits in a scroll area of the dialog's height, 280 when narrow and 315
  // otherwise.
  region.scroll_area("close_applications_dialog", height, false, [&](Region& area) {
    area.fixed_height(height, Layout::top_down(Align::Centre),
                      [&](Region& notice) { dialog_processes_notice(notice, lock.processes, error, language); });
  });
  if (!lock.explorer_found) {
    region.add_space(5);
    // The switch writes `auto_close` into the caller's check, which keeps it across frames.
    toggle_switch(region, text_of(kAutoClose, language), lock.auto_close);
  }
  if (lock.close_failed) {
    region.add_space(5);
    region.wrapping_label(RichText(text_of(kCloseManually, language)).coloured(warning));
  }
}

void warnings_processes_notice(Region& region, std::span<const InstallerWarning> warnings,
                               std::span<const std::string> processes, Rgba colour, Language language) {
  for (const InstallerWarning& w : warnings) region.wrapping_label(small_colored_text(bullet(shown_text(w)), colour));
  if (processes.empty()) return;
  region.add_space(10);
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)).coloured(colour));
  for (const std::string& p : processes) region.wrapping_label(small_colored_text(bullet(p), colour));
}

void texts_processes_notice(Region& region, std::span<const std::string> texts,
                            std::span<const std::string> processes, Rgba colour, Language language) {
  for (const std::string& t : texts) region.wrapping_label(small_colored_text(bullet(t), colour));
  if (processes.empty()) return;
  region.add_space(10);
  // Unlike the warnings notice, the header and the process lines here use the default text colour;
  // only the texts take `colour`.
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)));
  for (const std::string& p : processes) region.wrapping_label(small_text(bullet(p)));
}

void dialog_processes_notice(Region& region, std::span<const std::string> processes, Rgba colour,
                             Language language) {
  if (processes.empty()) return;
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)).coloured(colour));
  for (const std::string& p : processes) {
    std::string line = bullet(p);
    // File-manager entries get the deselect hint appended in parentheses.
    if (is_file_manager(p)) line += " (" + text_of(kDeselectInExplorer, language) + ")";
    region.wrapping_label(RichText(std::move(line)).coloured(colour));
    region.add_space(1);
  }
}

}  // namespace installer::gui
