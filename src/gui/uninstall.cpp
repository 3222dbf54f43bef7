/*
 * Builds the uninstall page as a chain of views. Each view is a closure redrawn every frame that
 * returns Stay or the next view through a Slot. The start view asks for confirmation or, when
 * files are locked, offers to close the programs holding them. The run view polls the engine's
 * uninstall on a promise kept in PageHead, then moves to the removed, warnings or failure outcome.
 * Retry from the warnings or failure views leads to the progress view, which runs
 * remove_installed_files. The engine calls come from UninstallServices, and
 * release_uninstall_services wires the real ones. The removed and warnings views store the
 * post-uninstall script in head.clean_up each frame.
 */
#include "gui/uninstall.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "config.hpp"
#include "gui/lock_check.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "gui/toolkit.hpp"
#include "post_uninstall.hpp"
#include "processes.hpp"
#include "../uninstall.hpp"  // the engine's uninstall runs

namespace installer::gui {

namespace {

constexpr MessageId kUninstallMessage = 107;

using Slot = ViewSlot<UninstallBody>;

// Message 96 in the message region and the busy bar across the bottom.
void removal_pending(Region& region, Language language) {
  text_row(region, TextRow::UninstallNote, language);
  region.nested(Layout{Direction::BottomUp, Align::Centre, true}, [](Region& bar) { busy_progress_bar(bar); });
}

// The script that the removed view owes for the record's folder.
CleanUpScript removal_script(const UninstallBody& body) {
  return {body.services.start_post_uninstall_script, body.config.install_dir, kUninstallPageTarget, {}};
}

// The results after which the window owes the script: the uninstall run or
// the removal's retry reached its end (the entry is gone), with or without
// warnings; what it could not remove stays, as after a silent uninstall. Only
// an error owes none.
bool removal_ended(const RunResult& result) { return result.has_value(); }

// The run succeeded: message 109, the attention request (every frame that
// shows it) and "Exit", which starts the post-uninstall script first (as
// every other end of the window does while this shows).
Slot removed(UninstallBody& body, PageHead& head, Region& region) {
  // Set on each frame this view is shown, so the window's other ends also start the script.
  head.clean_up = removal_script(body);
  text_row(region, TextRow::Removed, head.language);
  // Requested on every frame while this view shows, not only once.
  region.toolkit().host().request_attention();
  Slot slot;
  ActionButtonSpec<UninstallBody> exit;
  exit.label = text_of(kExitMessage, head.language);
  exit.language = head.language;
  exit.result = &slot;
  // Starts the clean-up script before the Exit result is stored.
  exit.on_click = [&head](Slot& result) {
    start_clean_up(head);
    result = Exit{};
  };
  placed_action_button(region, exit);
  return slot;
}

// Starts the run on the page's empty promise and gives its result once it has
// arrived (null while it is pending).
const RunResult* poll_run(PageHead& head, const std::function<RunResult(InstallConfig)>& run,
                          const InstallConfig& config) {
  // The promise is created only when the head has none; later frames only poll it. The run gets
  // its own copy of the config.
  if (!head.promise) {
    head.promise = spawn_promise([run, config]() mutable { return run(std::move(config)); });
  }
  // Polling before reading lets a result that has just finished show up this frame.
  head.promise->poll();
  return head.promise->ready();
}

}  // namespace

std::vector<std::string> installation_file_holders(const InstallConfig& config) {
  auto session = check_locking_processes(installation_lock_files(config, nullptr));
  // A failed lock check gives the same empty list as no holders.
  if (!session) return {};
  std::vector<std::string> names;
  for (const LockingProcess& p : session->processes) names.push_back(p.name);
  // Sorting before unique removes duplicate names: two processes that share a name appear once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The session is ended only after the names have been copied out.
  end_rm_session(std::move(*session));
  return names;
}

UninstallServices release_uninstall_services() {
  UninstallServices services;
  services.uninstall = [](InstallConfig config) { return run_uninstall(std::move(config), true); };
  services.remove_installed_files = [](InstallConfig config) { return remove_installed_files(std::move(config)); };
  services.start_post_uninstall_script = [](const Path& dir) { return start_post_uninstall_script(dir); };
  services.locking_processes = [](const InstallConfig& config) { return installation_file_holders(config); };
  services.force_close = [](bool auto_close, const InstallConfig& config) {
    return force_close_applications(auto_close, config, nullptr);
  };
  return services;
}

ViewBox<UninstallBody> uninstall_start_view(LockCheck lock) {
  return make_view<UninstallBody>([lock = std::move(lock)](UninstallBody& body, PageHead& head,
                                                           Region& region) mutable {
    Slot slot;
    ActionButtonSpec<UninstallBody> button;
    button.language = head.language;
    button.result = &slot;
    // With no locking processes, the view asks the uninstall question. Otherwise it shows the
    // close-applications dialog and a retry button.
    if (lock.processes.empty()) {
      text_row(region, TextRow::UninstallQuestion, head.language);
      button.primary = true;
      button.label = text_of(kUninstallMessage, head.language);
      button.on_click = [](Slot& result) { result = new_view<UninstallBody>(uninstall_run_view()); };
    } else {
      region.label(RichText(text_of(99, head.language)));
      close_applications_dialog(region, lock, head.language, false);
      button.label = text_of(kRetryMessage, head.language);
      button.on_click = [&](Slot& result) {
        // Copies the force-close service, the lock's auto_close flag and the config into the
        // ForcedClose, so it does not refer to body.
        ForcedClose close = [force = body.services.force_close, auto_close = lock.auto_close, config = body.config] {
          return force(auto_close, config);
        };
        // After the forced close, its new LockCheck leads back to a fresh start view, which asks
        // again or shows the dialog again.
        result = new_view<UninstallBody>(forced_close_view<UninstallBody>(
            lock, std::move(close), [](LockCheck next) { return uninstall_start_view(std::move(next)); }));
      };
    }
    placed_action_button(region, button);
    return slot;
  });
}

ViewBox<UninstallBody> uninstall_run_view() {
  return make_view<UninstallBody>([](UninstallBody& body, PageHead& head, Region& region) -> Slot {
    const RunResult* result = poll_run(head, body.services.uninstall, body.config);
    owe_clean_up_after_run(head, removal_script(body), removal_ended);
    if (result == nullptr) {
      removal_pending(region, head.language);
      return Stay{};
    }
    // A value with no warnings means full success. An error leads to the failure view. A value
    // with warnings leads to the warnings view.
    if (*result && (*result)->empty()) return removed(body, head, region);
    if (!*result) {
      LOG_ERROR(kUninstallPageTarget, "Uninstall error: {}", fmt_error(result->error()));
      return new_view<UninstallBody>(failure_view<UninstallBody>(error_detail_lines(result->error())));
    }
    // The programs holding files are looked up now, so the warnings view can name them; the
    // details start hidden.
    UninstallWarningsState state{**result, body.services.locking_processes(body.config), false};
    return new_view<UninstallBody>(uninstall_warnings_view(std::move(state)));
  });
}

// The run has removed the product but left warnings: "Exit" starts the
// post-uninstall script (as every other end of the window does while this
// shows); "Retry" leaves it to the retry's result.
ViewBox<UninstallBody> uninstall_warnings_view(UninstallWarningsState state) {
  return make_view<UninstallBody>([state = std::move(state)](UninstallBody& body, PageHead& head,
                                                             Region& region) mutable {
    // Set on each frame, so closing the window while the warnings show also starts the script.
    head.clean_up = removal_script(body);
    const Rgba warning = region.toolkit().visuals().warn_fg;
    // With the details hidden, this view shows the same removed message as a full success.
    if (!state.show_details) {
      text_row(region, TextRow::Removed, head.language);
    } else {
      text_row(region, TextRow::UninstallWarningsHeading, head.language, warning);
      region.add_space(10);
      region.nested(Layout::top_down(), [&](Region& column) {
        column.fixed_height(kWarningsListHeight, Layout::top_down(), [&](Region& panel) {
          panel.scroll_area("uninstall_warnings", std::numeric_limits<float>::infinity(), false, [&](Region& area) {
            warnings_processes_notice(area, state.warnings, state.processes, warning, head.language);
          });
        });
      });
    }
    Slot slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) {
      uninstall_warnings_row<UninstallBody>(row, head, slot, state.show_details, warning,
                                            [] { return uninstall_progress_view(); });
    });
    return slot;
  });
}

ViewBox<UninstallBody> uninstall_progress_view() {
  return make_view<UninstallBody>([](UninstallBody& body, PageHead& head, Region& region) -> Slot {
    // The progress view runs remove_installed_files, not the full uninstall.
    const RunResult* result = poll_run(head, body.services.remove_installed_files, body.config);
    owe_clean_up_after_run(head, removal_script(body), removal_ended);
    if (result == nullptr) {
      removal_pending(region, head.language);
      return Stay{};
    }
    // Here any value, with or without warnings, counts as removed; the run view sends warnings to
    // their own view instead.
    if (removal_ended(*result)) return removed(body, head, region);
    LOG_ERROR(kUninstallPageTarget, "Uninstall error: {}", fmt_error(result->error()));
    // On an error, the failure view gets the programs holding files and the error's detail lines.
    RemovalFailure failure{body.services.locking_processes(body.config), error_detail_lines(result->error())};
    return new_view<UninstallBody>(uninstall_failure_view(std::move(failure)));
  });
}

ViewBox<UninstallBody> uninstall_failure_view(RemovalFailure failure) {
  return make_view<UninstallBody>([failure = std::move(failure)](UninstallBody&, PageHead& head, Region& region) {
    const Rgba error = region.toolkit().visuals().error_fg;
    failure_heading(region, head.language, error);
    region.add_space(10);
    region.nested(Layout::top_down(), [&](Region& column) {
      support_contact_panel(column, failure.details, error, head.language, failure.processes, head.log_file);
    });
    Slot slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) {
      // Retry leads to a new progress view, so removal can be retried any number of times.
      uninstall_failure_row<UninstallBody>(row, head, slot, [] { return uninstall_progress_view(); });
    });
    return slot;
  });
}

Page<UninstallBody> uninstall_page(UninstallPage record, Path log_file, UninstallServices services) {
  Page<UninstallBody> page;
  page.head.log_file = std::move(log_file);
  // An empty EULA list gives a default entry instead of reading the front of an empty list.
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = record.common.small_window;
  page.head.language = record.language;
  page.body.config = std::move(record.config);
  page.body.services = std::move(services);
  // The record's lock check decides whether the first view asks the question or shows the close
  // dialog.
  page.current_view = uninstall_start_view(std::move(record.lock_check));
  return page;
}

}  // namespace installer::gui
