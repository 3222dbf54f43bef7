/*
 * Builds the clean page's views and its Page record. The start view shows the corrupted notice and
 * an uninstall button that leads to the progress view. That view spawns the clean run once into
 * head.promise, polls it each frame, and shows a busy bar until the result arrives. A failure goes
 * to the failure view with the error's detail lines. Success shows the removed text and an Exit
 * button that starts the owed post-uninstall script and then closes the window.
 */
#include "gui/clean.hpp"

#include <utility>

#include "../clean.hpp"  // the engine's clean run
#include "base/log.hpp"
#include "config.hpp"
#include "gui/custom_button.hpp"
#include "gui/error_details.hpp"
#include "gui/fonts.hpp"
#include "gui/install_controls.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "gui/toolkit.hpp"
#include "post_uninstall.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kCorruptedMessage = 33;
constexpr MessageId kUninstallMessage = 107;

using Slot = ViewSlot<CleanBody>;

// The result that leads to the removed step, whose "Exit" starts the script.
bool cleaned(const RunResult& result) { return result.has_value(); }

// The script the removed step owes: for the known folder only.
std::optional<CleanUpScript> clean_up_script(const CleanBody& body) {
  if (!body.install_location) return std::nullopt;
  return CleanUpScript{body.services.start_post_uninstall_script, *body.install_location, kCleanPageTarget, {}};
}

}  // namespace

CleanServices release_clean_services() {
  CleanServices services;
  services.clean = [] { return clean::run(); };
  services.start_post_uninstall_script = [](const Path& dir) { return start_post_uninstall_script(dir); };
  return services;
}

ViewBox<CleanBody> clean_start_view() {
  return make_view<CleanBody>([](CleanBody& body, PageHead& head, Region& region) {
    // With a readable record the stock corrupted row is shown. Without one, the same message
    // becomes a bare label followed by the language list block.
    if (body.had_config) {
      text_row(region, TextRow::Corrupted, head.language);
    } else {
      const RichText text(text_of(kCorruptedMessage, head.language));
      region.row(region.measure(text).y, [&](Region& row) { row.label(text); });
      region.add_space(5);
      language_list_block(region, head.language);
    }
    ActionButtonSpec<CleanBody> button;
    button.label = text_of(kUninstallMessage, head.language);
    button.language = head.language;
    button.on_click = [](Slot& result) { result = new_view<CleanBody>(clean_progress_view()); };
    return action_button_slot(region, std::move(button));
  });
}

ViewBox<CleanBody> clean_progress_view() {
  return make_view<CleanBody>([](CleanBody& body, PageHead& head, Region& region) -> Slot {
    // Spawned only on the first frame that finds the promise empty; later frames reuse it, so the
    // clean runs once per page.
    if (!head.promise) head.promise = spawn_promise([run = body.services.clean] { return run(); });
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    // Re-owed on every frame because run_current_view clears clean_up before each view. While the
    // run is pending the script carries the cleaned predicate; once it is done, only a successful
    // result owes it. Nothing is owed when the folder is unknown.
    if (auto script = clean_up_script(body)) owe_clean_up_after_run(head, std::move(*script), cleaned);
    if (result == nullptr) {
      text_row(region, TextRow::ProcessNote, head.language);
      region.nested(Layout{Direction::BottomUp, Align::Centre, true}, [](Region& bar) { busy_progress_bar(bar); });
      return Stay{};
    }
    if (!cleaned(*result)) {
      LOG_ERROR(kCleanPageTarget, "Repair error: {}", fmt_error(result->error()));
      return new_view<CleanBody>(failure_view<CleanBody>(error_detail_lines(result->error())));
    }
    // Owed plainly now, with no when_run_ends, so the start_clean_up called by Exit can run it;
    // this replaces the copy set above.
    head.clean_up = clean_up_script(body);
    text_row(region, TextRow::Removed, head.language);
    ActionButtonSpec<CleanBody> exit;
    exit.label = text_of(kExitMessage, head.language);
    exit.language = head.language;
    // head is captured by reference; start_clean_up moves the script out before Exit closes the
    // window.
    exit.on_click = [&head](Slot& slot) {
      start_clean_up(head);
      slot = Exit{};
    };
    return action_button_slot(region, std::move(exit));
  });
}

// The promise stays empty until the progress view spawns the run; head.eula takes the first EULA
// entry, or an empty one when the list is empty.
Page<CleanBody> clean_page(CleanPage record, Path log_file, CleanServices services) {
  Page<CleanBody> page;
  page.head.log_file = std::move(log_file);
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = record.common.small_window;
  page.head.language = record.language;
  page.body.install_location = std::move(record.install_location);
  page.body.had_config = record.config.has_value();
  page.body.services = std::move(services);
  page.current_view = clean_start_view();
  return page;
}

}  // namespace installer::gui
