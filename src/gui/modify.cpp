/*
 * Drives the modify page through its views. The start view deals with programs holding files, and
 * optional settings steps edit each product's settings list. The progress view builds the new
 * configuration and runs the patch on the promise in `head.promise`. A failed run leads to the
 * failure view, whose removal choice opens the rollback view. That view rolls back both
 * configurations when `body.config` holds a built modify configuration, and only the installed one
 * otherwise; after a successful removal it owes the post-uninstall script.
 */
#include "gui/modify.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "config.hpp"
#include "gui/configuration.hpp"
#include "gui/error_details.hpp"
#include "gui/fonts.hpp"
#include "gui/lock_check.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "gui/view_slot.hpp"
#include "install_config_builders.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kContinue = 38;
constexpr MessageId kCorrupted = 46;
constexpr MessageId kInstall = 60;
constexpr MessageId kModifyIntro = 65;
constexpr MessageId kInstalled = 95;
constexpr MessageId kRemoved = 109;
constexpr MessageId kModifyNote = 119;
constexpr float kNoteGap = 15;

using Slot = ViewSlot<ModifyBody>;

ViewBox<ModifyBody> modify_warnings_view(InstallerWarnings warnings);
ViewBox<ModifyBody> modify_failure_view(ErrorDetails details);
ViewBox<ModifyBody> modify_rollback_view();

// The result of the removal step that shows its success, whose "Exit" starts
// the post-uninstall script for the installed folder.
bool removed(const RunResult& result) { return result.has_value(); }
// Uses the installed folder; `modify_install_config` keeps that same folder for the new
// configuration.
CleanUpScript removal_script(const ModifyBody& body) {
  return {body.services.start_post_uninstall_script, body.installed_config.install_dir, kModifyPageTarget, {}};
}

// Null until the progress view has stored the modify run's configuration; the pointer stays valid
// only while `body.config` is not reassigned.
const InstallConfig* next_config(const ModifyBody& body) { return body.config ? &*body.config : nullptr; }

// The forced close of "Retry" over copies of the installed and the new
// configuration, so that it may run beside the frames.
ForcedClose forced_close(const ModifyBody& body, bool auto_close) {
  // `next` is the lambda's own copy, so the pointer handed to `force` points into the lambda and
  // not into the body.
  return [force = body.services.force_close, auto_close, installed = body.installed_config, next = body.config] {
    return force(auto_close, installed, next ? &*next : nullptr);
  };
}

// The start step again, after a new look at the programs that hold files.
Slot back_to_start(ModifyBody& body) {
  // The lock check runs on this frame, before the start view is rebuilt with its result.
  LockCheck lock = body.services.lock_check(body.installed_config, next_config(body));
  return new_view<ModifyBody>(modify_start_view(std::move(lock)));
}

ViewBox<ModifyBody> modify_warnings_view(InstallerWarnings warnings) {
  return slideshow_warnings_view<ModifyBody>(std::move(warnings));
}

ViewBox<ModifyBody> modify_failure_view(ErrorDetails details) {
  return make_view<ModifyBody>([details = std::move(details)](ModifyBody&, PageHead& head, Region& region) {
    failure_block(region, details, head);
    Slot slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) {
      // The row's removal choice leads to the rollback view.
      modify_failure_row<ModifyBody>(row, head, slot, [] { return modify_rollback_view(); });
    });
    return slot;
  });
}

ViewBox<ModifyBody> modify_rollback_view() {
  return make_view<ModifyBody>([](ModifyBody& body, PageHead& head, Region& region) -> Slot {
    // First frame only: with `body.config` set, a modify run was built and both configurations are
    // rolled back; otherwise only the installed one is.
    if (!head.promise) {
      if (body.config) {
        head.promise = spawn_promise([run = body.services.rollback_modification, next = *body.config,
                                      installed = body.installed_config]() mutable {
          return run(std::move(next), std::move(installed));
        });
      } else {
        head.promise = spawn_promise([run = body.services.rollback_installation,
                                      installed = body.installed_config]() mutable {
          return run(std::move(installed));
        });
      }
    }
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    // Called on every frame, also while the task is pending, so that an end of the window before
    // "Exit" still starts the script when the run ends with `removed`, as `start_owed_clean_up`
    // checks.
    owe_clean_up_after_run(head, removal_script(body), removed);
    if (result == nullptr) {
      text_row(region, TextRow::ProcessNote, head.language);
      busy_bar_at_bottom(region);
      return Stay{};
    }
    if (!removed(*result)) {
      LOG_ERROR(kModifyPageTarget, "Modification-rollback error: {}", fmt_error(result->error()));
      ErrorDetails details = error_detail_lines(result->error());
      head.promise.reset();
      // Resetting the promise lets a rollback from the new failure view spawn a fresh task.
      return new_view<ModifyBody>(modify_failure_view(std::move(details)));
    }
    // The script is now owed outright: "Exit" starts it through `start_clean_up`, and any other
    // end of the window starts it in `start_owed_clean_up`.
    head.clean_up = removal_script(body);
    return exit_with_note<ModifyBody>(region, head, kRemoved, [&head] { start_clean_up(head); });
  });
}

}  // namespace

InstallConfig modify_install_config(const ModifyBody& body) {
  const InstallConfig& installed = body.installed_config;
  // Only the directory, language and redistributable flag come from the installed record here; the
  // rest comes from the page.
  InstallConfig config = new_install_config(installed.install_dir, body.run_log_file, installed.language,
                                            installed.install_redistributable);
  config.products = body.products;
  config.install_explorer_integration = body.install_explorer_integration;
  config.install_start_menu = body.install_start_menu;
  // Each builder takes the configuration by value and returns it, so the steps apply in this order
  // and `apply_build_config` sees all of them.
  config = with_setting_inputs(std::move(config), body.product_settings);
  config = with_pre_install_runs(std::move(config), installed.pre_install_runs);
  return apply_build_config(std::move(config));
}

ViewBox<ModifyBody> modify_start_view(LockCheck lock) {
  // The lambda is `mutable` so that the captured check, whose `auto_close` the dialog's switch
  // changes, keeps its state from frame to frame.
  return make_view<ModifyBody>([lock = std::move(lock)](ModifyBody& body, PageHead& head, Region& region) mutable {
    const Language language = head.language;
    ActionButtonSpec<ModifyBody> button;
    button.language = language;
    if (!lock.processes.empty()) {
      region.label(RichText(text_of(kModifyIntro, language)));
      close_applications_dialog(region, lock, language, false);
      button.label = text_of(kRetryMessage, language);
      // The click reads `auto_close` as switched, and hands a copy of the current check to the
      // forced close as the fallback for a failed task.
      button.on_click = [&](Slot& result) {
        result = new_view<ModifyBody>(forced_close_view<ModifyBody>(lock, forced_close(body, lock.auto_close),
                                                                [](LockCheck next) { return modify_start_view(std::move(next)); }));
      };
    } else {
      text_row(region, TextRow::ModifyIntro, language);
      // Without settings lists the start view installs at once with a primary "Install"; with
      // them, "Continue" opens the first list at index 0.
      const bool settings = !body.product_settings.empty();
      button.label = text_of(settings ? kContinue : kInstall, language);
      button.primary = !settings;
      button.on_click = [&body, settings](Slot& result) {
        body.products = {Product::Pellora};
        result = new_view<ModifyBody>(settings ? modify_settings_view(0) : modify_progress_view());
      };
    }
    return action_button_slot(region, std::move(button));
  });
}

ViewBox<ModifyBody> modify_settings_view(std::uint64_t index) {
  SettingsStepState fresh;
  fresh.index = index;
  fresh.all_unique = false;
  // `state` lives in a mutable lambda, so the list's edits and index persist across frames; each
  // step builds its own state.
  return make_view<ModifyBody>([state = std::move(fresh)](ModifyBody& body, PageHead& head, Region& region) mutable
                               -> Slot {
    const std::optional<ShownSettingsList> shown = settings_list_view(
        state, body.product_settings, body.products, head.language, region, body.services.pick_folder);
    if (!shown) {
      // When no list can be shown at this index, the page ends in the generic failure view with
      // `kCorrupted`.
      return new_view<ModifyBody>(failure_view<ModifyBody>(
          ErrorDetails::Message{{"Could not get configuration"}, kCorrupted}));
    }
    const std::uint64_t at = state.index;
    // With three lists, index 2 is last because 2 + 1 == 3, so its button reads "Install" and goes
    // to the progress view; indexes 0 and 1 read "Continue".
    const bool last = at + 1 == body.product_settings.size();
    ActionButtonSpec<ModifyBody> button;
    button.label = text_of(last ? kInstall : kContinue, head.language);
    button.primary = last;
    button.language = head.language;
    button.disabled = !settings_list_complete(*shown->list, state);
    button.on_click = [last, at](Slot& result) {
      result = new_view<ModifyBody>(last ? modify_progress_view() : modify_settings_view(at + 1));
    };
    button.back = [&body, at]() -> Slot {
      // Back from the first list returns to the start view after a new lock check.
      if (at > 0) return new_view<ModifyBody>(modify_settings_view(at - 1));
      return back_to_start(body);
    };
    return action_button_slot(region, std::move(button));
  });
}

ViewBox<ModifyBody> modify_progress_view() {
  return make_view<ModifyBody>([](ModifyBody& body, PageHead& head, Region& region) -> Slot {
    show_highlight_slideshow(body.slideshow, region, head.language);
    if (!head.promise) {
      // `modify_page` dropped this product from the list; it is added back on the first frame,
      // before the configuration is built.
      if (std::find(body.products.begin(), body.products.end(), Product::ZUZododazeZerararidez) ==
          body.products.end()) {
        body.products.push_back(Product::ZUZododazeZerararidez);
      }
      InstallConfig next = modify_install_config(body);
      // Storing the configuration before the run starts makes a later rollback take the
      // `rollback_modification` branch.
      body.config.reset();
      body.config = next;
      head.promise = spawn_promise([run = body.services.run_patch, next = std::move(next),
                                    installed = body.installed_config]() mutable {
        return run(std::move(next), std::move(installed), false);
      });
    }
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    if (result == nullptr) {
      region.add_space(kNoteGap);
      region.label(font_family_for_language(head.language, text_of(kModifyNote, head.language)).sized(kSmallSize));
      busy_bar_at_bottom(region);
      return Stay{};
    }
    if (!*result) {
      LOG_ERROR(kModifyPageTarget, "Installation error: {}", fmt_error(result->error()));
      ErrorDetails details = error_detail_lines(result->error());
      head.promise.reset();
      return new_view<ModifyBody>(modify_failure_view(std::move(details)));
    }
    // A successful run that returned warnings shows them first; an empty list goes straight to the
    // exit note.
    if (!(*result)->empty()) return new_view<ModifyBody>(modify_warnings_view(**result));
    return exit_with_note<ModifyBody>(region, head, kInstalled);
  });
}

Page<ModifyBody> modify_page(ModifyPage record, Path log_file, ModifyServices services) {
  Page<ModifyBody> page;
  page.head.log_file = std::move(log_file);
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = record.common.small_window;
  page.head.language = record.language;
  ModifyBody& body = page.body;
  body.installed_config = std::move(record.config);
  for (Product product : body.installed_config.products) {
    // The installed products minus this one form the page's selection, and the settings lists are
    // built for that selection.
    if (product != Product::ZUZododazeZerararidez) body.products.push_back(product);
  }
  // Without a `setting_lists` service the lists stay empty, so the start view offers "Install"
  // directly.
  if (services.setting_lists) {
    body.product_settings = services.setting_lists(body.products, body.installed_config.user_inputs);
  }
  body.install_explorer_integration = body.installed_config.install_explorer_integration;
  body.install_start_menu = body.installed_config.install_start_menu;
  body.run_log_file = std::move(record.log_file);
  body.services = std::move(services);
  // The first view uses the record's own lock check, so its first frame makes no check of its own.
  page.current_view = modify_start_view(std::move(record.lock_check));
  return page;
}

}  // namespace installer::gui
