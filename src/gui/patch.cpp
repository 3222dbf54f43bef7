/*
 * Drives the patch page as a chain of views, each a closure drawn every frame that returns a Slot
 * naming either Stay or the next view. The start view checks the processes that hold files: it
 * either offers a forced close and Retry, or shows the versions and moves to the confirm view,
 * which shows the licence and starts the progress view. The progress view builds the new
 * configuration once, keeps it in body.config, and runs run_patch through head.promise, polled
 * each frame. A failure leads to the failure view, whose row offers the rollback view or a
 * progress view with retry set; the rollback view owes the post-uninstall script once the removal
 * succeeds.
 */
#include "gui/patch.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/log.hpp"
#include "config.hpp"
#include "gui/custom_button.hpp"
#include "gui/error_details.hpp"
#include "gui/lock_check.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "gui/view_slot.hpp"
#include "install_config_builders.hpp"
#include "release_identity.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kServicePackHeading = 4;
constexpr MessageId kProcessNote = 7;
constexpr MessageId kVersionToInstall = 19;
constexpr MessageId kContinue = 38;
constexpr MessageId kAmpersand = 55;
constexpr MessageId kInstalledVersion = 70;
constexpr MessageId kServicePackInstalled = 117;
constexpr MessageId kInstallServicePack = 118;
constexpr MessageId kAccept = 120;
constexpr MessageId kRemoved = 109;

using Slot = ViewSlot<PatchBody>;

// Declared ahead because the failure and rollback views each build the other.
ViewBox<PatchBody> patch_warnings_view(InstallerWarnings warnings);
ViewBox<PatchBody> patch_failure_view(ErrorDetails details);
ViewBox<PatchBody> patch_rollback_view();

// The result of the removal step that shows its success, whose "Exit" starts
// the post-uninstall script for the installed folder.
bool removed(const RunResult& result) { return result.has_value(); }
// The script is tied to the installed folder, not the new configuration's, and is logged under the
// patch page's target.
CleanUpScript removal_script(const PatchBody& body) {
  return {body.services.start_post_uninstall_script, body.installed_config.install_dir, kPatchPageTarget, {}};
}

// Null until a progress view has built a configuration; lock checks then cover only the installed
// one.
const InstallConfig* next_config(const PatchBody& body) { return body.config ? &*body.config : nullptr; }

// The forced close of "Retry" over copies of the installed and the new
// configuration, so that it may run beside the frames.
ForcedClose forced_close(const PatchBody& body, bool auto_close) {
  // Captures the service, the flag and both configurations by value, so the closure does not
  // depend on the body while it runs beside the frames. The pointer passed for next points into
  // the closure's own copy.
  return [force = body.services.force_close, auto_close, installed = body.installed_config, next = body.config] {
    return force(auto_close, installed, next ? &*next : nullptr);
  };
}

// The plain text colour halfway to the window's background, as in the versions row.
Rgba weak_colour(Region& region) {
  // Same rounded mean as versions_row uses; for example text 0 on a background of 255 gives (0 +
  // 255 + 1) / 2 = 128.
  const Visuals& visuals = region.toolkit().visuals();
  const Rgba plain = visuals.noninteractive.fg_stroke.colour;
  const Rgba back = visuals.window_fill;
  auto halfway = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) / 2); };
  return {halfway(plain.r, back.r), halfway(plain.g, back.g), halfway(plain.b, back.b), plain.a};
}

ViewBox<PatchBody> patch_warnings_view(InstallerWarnings warnings) {
  return slideshow_warnings_view<PatchBody>(std::move(warnings));
}

ViewBox<PatchBody> patch_failure_view(ErrorDetails details) {
  return make_view<PatchBody>([details = std::move(details)](PatchBody&, PageHead& head, Region& region) {
    // The slot is returned as the row leaves it; a click on one of the row's buttons sets the next
    // view in it.
    failure_block(region, details, head);
    Slot slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) {
      patch_failure_row<PatchBody>(
          row, head, slot, [] { return patch_rollback_view(); }, [] { return patch_progress_view(true); });
    });
    return slot;
  });
}

ViewBox<PatchBody> patch_rollback_view() {
  return make_view<PatchBody>([](PatchBody& body, PageHead& head, Region& region) -> Slot {
    // Without a configuration from an earlier start there is nothing to roll back against, so the
    // view becomes a failure view.
    if (!body.config) {
      return new_view<PatchBody>(
          failure_view<PatchBody>(error_detail_lines(Error::Resource{"Could not read new install config"})));
    }
    // Started once: the promise lives in head across frames, and the failure path resets it so
    // that a later view can start a new run.
    if (!head.promise) {
      head.promise = spawn_promise([run = body.services.rollback_modification, next = *body.config,
                                    installed = body.installed_config]() mutable {
        return run(std::move(next), std::move(installed));
      });
    }
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    // Called every frame before the result is looked at, with removed as the test, so that
    // window_outcome can start the owed script even when the window ends before this view shows
    // the result.
    owe_clean_up_after_run(head, removal_script(body), removed);
    if (result == nullptr) {
      text_row(region, TextRow::ProcessNote, head.language);
      busy_bar_at_bottom(region);
      return Stay{};
    }
    // The promise is reset before moving on so that the failure view's Retry or rollback starts a
    // fresh run.
    if (!removed(*result)) {
      LOG_ERROR(kPatchPageTarget, "Patch-rollback error: {}", fmt_error(result->error()));
      ErrorDetails details = error_detail_lines(result->error());
      head.promise.reset();
      return new_view<PatchBody>(patch_failure_view(std::move(details)));
    }
    // The script is recorded in head and only started when the note's "Exit" is clicked.
    head.clean_up = removal_script(body);
    return exit_with_note<PatchBody>(region, head, kRemoved, [&head] { start_clean_up(head); });
  });
}

}  // namespace

// For example, version "5.2" and patch 3 give the message 70 text, then " 5.2.3".
std::string installed_version_line(Language language, std::string_view version, std::uint32_t patch) {
  return fmt::format("{} {}.{}", text_of(kInstalledVersion, language), version, patch);
}

std::string version_to_install_line(Language language) {
  return text_of(kVersionToInstall, language) + " " + version_text();
}

// Starts from a fresh configuration for the installed folder, language and redistributable flag,
// copies the installed products, flags, user inputs and pre-install runs, and passes the result
// through apply_build_config last.
InstallConfig patch_install_config(const InstallConfig& installed, const Path& log_file) {
  InstallConfig config =
      new_install_config(installed.install_dir, log_file, installed.language, installed.install_redistributable);
  config.products = installed.products;
  config.install_explorer_integration = installed.install_explorer_integration;
  config.install_start_menu = installed.install_start_menu;
  config = with_user_inputs(std::move(config), installed.user_inputs);
  config = with_pre_install_runs(std::move(config), installed.pre_install_runs);
  return apply_build_config(std::move(config));
}

ViewBox<PatchBody> patch_start_view(LockCheck lock) {
  return make_view<PatchBody>([lock = std::move(lock)](PatchBody& body, PageHead& head, Region& region) mutable {
    const Language language = head.language;
    ActionButtonSpec<PatchBody> button;
    button.language = language;
    // While processes hold files, the version lines are drawn as plain labels, followed by the
    // close dialog and a Retry button.
    if (!lock.processes.empty()) {
      region.label(heading_text(text_of(kServicePackHeading, language)));
      region.label(RichText(installed_version_line(language, body.installed_version, body.installed_patch))
                       .coloured(weak_colour(region)));
      region.label(RichText(version_to_install_line(language)));
      close_applications_dialog(region, lock, language, true);
      button.label = text_of(kRetryMessage, language);
      button.on_click = [&](Slot& result) {
        // The forced-close view works on copies of both configurations and turns back into a start
        // view with the lock check the close hands it.
        result = new_view<PatchBody>(forced_close_view<PatchBody>(lock, forced_close(body, lock.auto_close),
                                                                [](LockCheck next) { return patch_start_view(std::move(next)); }));
      };
    } else {
      versions_row(region, language, version_text(), body.installed_version, body.installed_patch);
      button.label = text_of(kContinue, language);
      button.on_click = [](Slot& result) { result = new_view<PatchBody>(patch_confirm_view()); };
    }
    return action_button_slot(region, std::move(button));
  });
}

ViewBox<PatchBody> patch_confirm_view() {
  return make_view<PatchBody>([](PatchBody& body, PageHead& head, Region& region) {
    const Language language = head.language;
    licence_block(region, head.eula, language);
    ActionButtonSpec<PatchBody> accept;
    accept.primary = true;
    accept.label = text_of(kAccept, language) + " " + text_of(kAmpersand, language) + " " +
                   text_of(kInstallServicePack, language);
    accept.language = language;
    accept.on_click = [](Slot& result) { result = new_view<PatchBody>(patch_progress_view(false)); };
    // Back runs the lock check again, including the new configuration when an earlier start made
    // one, so the start view shows the processes as they are now.
    accept.back = [&body]() -> Slot {
      LockCheck lock = body.services.lock_check(body.installed_config, next_config(body));
      return new_view<PatchBody>(patch_start_view(std::move(lock)));
    };
    return action_button_slot(region, std::move(accept));
  });
}

ViewBox<PatchBody> patch_progress_view(bool retry) {
  return make_view<PatchBody>([retry](PatchBody& body, PageHead& head, Region& region) -> Slot {
    show_highlight_slideshow(body.slideshow, region, head.language);
    if (!head.promise) {
      // Built on the first frame of each run and stored in the body before the run starts, so a
      // later rollback or lock check sees the configuration that was being installed.
      InstallConfig next = patch_install_config(body.installed_config, body.run_log_file);
      body.config.reset();
      body.config = next;
      head.promise = spawn_promise([run = body.services.run_patch, next = std::move(next),
                                    installed = body.installed_config, retry]() mutable {
        return run(std::move(next), std::move(installed), retry);
      });
    }
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    if (result == nullptr) {
      small_note_label(region, text_of(kProcessNote, head.language));
      busy_bar_at_bottom(region);
      return Stay{};
    }
    if (!*result) {
      LOG_ERROR(kPatchPageTarget, "Patching error: {}", fmt_error(result->error()));
      ErrorDetails details = error_detail_lines(result->error());
      head.promise.reset();
      return new_view<PatchBody>(patch_failure_view(std::move(details)));
    }
    // A successful run with warnings goes to the warnings view; one without warnings ends with the
    // installed note.
    if (!(*result)->empty()) return new_view<PatchBody>(patch_warnings_view(**result));
    return exit_with_note<PatchBody>(region, head, kServicePackInstalled);
  });
}

Page<PatchBody> patch_page(PatchPage record, Path log_file, PatchServices services) {
  Page<PatchBody> page;
  page.head.log_file = std::move(log_file);
  // Only the first licence entry is used; with no entries, the empty entry has no texts callable,
  // so licence_block shows an empty licence.
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = record.common.small_window;
  page.head.language = record.language;
  page.body.installed_config = std::move(record.config);
  page.body.installed_version = std::move(record.installed_version);
  page.body.installed_patch = record.installed_patch;
  // Two log files: head.log_file is what the failure views offer, while the record's own log file
  // goes into the new configuration.
  page.body.run_log_file = std::move(record.log_file);
  page.body.services = std::move(services);
  page.current_view = patch_start_view(std::move(record.lock_check));
  return page;
}

}  // namespace installer::gui
