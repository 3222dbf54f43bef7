/*
 * Builds the install page's steps as views that draw one frame each and return a slot, which tells
 * the window to stay, switch to another view or exit. The steps run language, licence, pre-install
 * results, installation path, one settings step per setting list, then progress; Back callbacks
 * rebuild earlier views rather than keep them. The progress view starts the run once, storing its
 * promise in the page head, and polls it every frame. When the result arrives it moves to the
 * warnings view, a success row or the failure step. InstallBody carries the user's choices and the
 * services between views, and start_install turns it into the record of the run.
 */
#include "gui/install.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "config.hpp"
#include "gui/configuration.hpp"
#include "gui/custom_button.hpp"
#include "gui/error_details.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "install_config_builders.hpp"
#include "messages.hpp"
#include "pre_install.hpp"

namespace installer::gui {

namespace {

using Slot = ViewSlot<InstallBody>;

constexpr MessageId kContinue = 38;
constexpr MessageId kAccept = 120;
constexpr MessageId kInstall = 60;
constexpr MessageId kInstalling = 54;
constexpr MessageId kInstalled = 95;
constexpr MessageId kCorrupted = 46;
constexpr float kPromptSpace = 5;
constexpr float kBlockSpace = 10;

// Every step's main button shares this setup: the label in the page language and the slot the
// click writes into.
ActionButtonSpec<InstallBody> button(MessageId label, const PageHead& head, Slot& slot) {
  ActionButtonSpec<InstallBody> spec;
  spec.label = text_of(label, head.language);
  spec.language = head.language;
  spec.result = &slot;
  return spec;
}

// The settings step a button leads to: its controls fill the state on its
// first frame.
ViewBox<InstallBody> settings_step(std::uint64_t index) {
  // The state is built anew on each switch, so moving back and forth between steps restarts a step
  // from its index and these defaults.
  SettingsStepState state;
  state.index = index;
  state.all_unique = false;
  return install_settings_view(std::move(state));
}

DiskSpaceInfo selection_figures(const InstallBody& body) {
  // Without the service, default figures are returned.
  if (!body.services.selection_space_info) return {};
  // The figures are computed for products_to_install, so ZUZododazeZerararidez is counted even
  // when the selection lacks it.
  return body.services.selection_space_info(path_from_text(body.install_path), products_to_install(body.products));
}

// Builds the record of the run from the page and starts the run.
void start_install(InstallBody& body, PageHead& head) {
  // Added to body.products itself, so later views and the retry see it as part of the selection.
  if (std::find(body.products.begin(), body.products.end(), Product::ZUZododazeZerararidez) == body.products.end()) {
    body.products.push_back(Product::ZUZododazeZerararidez);
  }
  InstallConfig config = new_install_config(path_from_text(body.install_path), body.log_file, head.language,
                                            body.install_redistributable);
  config.products = body.products;
  config.install_explorer_integration = body.install_explorer_integration;
  config.install_start_menu = body.install_start_menu;
  // Each call returns a new config built on the one before: setting inputs first, then the
  // pre-install runs, and the build config last over both.
  config = with_setting_inputs(std::move(config), body.product_settings);
  config = with_pre_install_runs(std::move(config), head.pre_install_runs);
  config = apply_build_config(std::move(config));
  // A clone is kept in the body before the original is moved into the worker's closure.
  body.config = clone_install_config(config);
  // The closure owns the config and its own copy of the service function, so the run does not read
  // the body after this call.
  head.promise = spawn_promise([install = body.services.install_with_rollback,
                                config = std::move(config)]() mutable -> RunResult {
    return install(std::move(config));
  });
}

// The page's call that starts the post-uninstall script (none given: nothing
// to start), and the folder the failure step hands it.
std::function<Result<void>(const Path&)> script_starter(const InstallBody& body) {
  // The captured service may be empty; the returned call then succeeds without doing anything, so
  // callers need not check.
  return [start = body.services.start_post_uninstall_script](const Path& dir) -> Result<void> {
    if (!start) return {};
    return start(dir);
  };
}
Path failure_script_dir(const InstallBody& body) { return path_from_text(body.install_path); }

// The result that leads to the failure step, whose "Exit" starts the script.
bool install_failed(const RunResult& result) { return !result.has_value(); }

}  // namespace

InstallWindowPage install_page(const InstallPage& record, Path log_file, InstallServices services) {
  InstallWindowPage page;
  page.head.log_file = std::move(log_file);
  page.head.pre_install_runs = record.pre_install_results;
  // A default EulaEntry stands in when no entries exist, so front() is never called on an empty
  // list.
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = record.common.small_window;
  page.head.language = record.language;
  page.body.install_path = record.install_dir;
  page.body.products = record.products;
  page.body.install_redistributable = record.install_redistributable;
  page.body.log_file = record.log_file;
  page.body.services = std::move(services);
  // Every page starts on the language step, whatever the record holds.
  page.current_view = install_language_view();
  return page;
}

std::vector<Product> products_to_install(std::span<const Product> selection) {
  std::vector<Product> products(selection.begin(), selection.end());
  if (std::find(products.begin(), products.end(), Product::ZUZododazeZerararidez) == products.end()) {
    products.push_back(Product::ZUZododazeZerararidez);
  }
  return products;
}

PreInstallResults pre_install_outcome(const InstallBody&, const PageHead& head, bool came_back) {
  PreInstallResults results;
  // Lines follow sort_pre_install_results and each message is translated into the page language;
  // the overall action comes from pre_install_verdict over the runs as stored.
  for (auto& notice : sort_pre_install_results(head.pre_install_runs)) {
    results.lines.push_back(
        {text_of(notice.message, head.language), std::move(notice.stdout), notice.use_stdout_value, notice.action});
  }
  results.came_back = came_back;
  results.action = pre_install_verdict(head.pre_install_runs);
  return results;
}

Slot proceed_to_installation(InstallBody& body, const PageHead& head) {
  // The selection is reset to Pellora alone, and the settings are regenerated with no user inputs,
  // so each pass through this step replaces values entered earlier.
  body.products = {Product::Pellora};
  std::vector<ProductSettingList> generated;
  if (body.services.setting_lists) generated = body.services.setting_lists();
  body.product_settings = apply_user_inputs(std::move(generated), body.products, {});
  // The callback commits and then validates a setting; apply_pre_install_results decides which
  // settings it runs on.
  apply_pre_install_results(body.product_settings, head.pre_install_runs, [](ProductSetting& setting) {
    commit_setting_value(setting);
    validate_setting(setting);
  });
  return new_view(install_path_view(selection_figures(body)));
}

ViewBox<InstallBody> install_language_view() {
  return make_view<InstallBody>([](InstallBody&, PageHead& head, Region& region) {
    text_row(region, TextRow::LanguagePrompt, head.language);
    region.add_space(kPromptSpace);
    language_list_block(region, head.language);
    Slot slot;
    auto spec = button(kContinue, head, slot);
    spec.on_click = [](Slot& result) { result = new_view(install_licence_view()); };
    placed_action_button(region, spec);
    return slot;
  });
}

ViewBox<InstallBody> install_licence_view() {
  return make_view<InstallBody>([](InstallBody& body, PageHead& head, Region& region) {
    licence_block(region, head.eula, head.language);
    Slot slot;
    auto spec = button(kAccept, head, slot);
    spec.on_click = [&](Slot& result) {
      // came_back false marks a forward entry, so a results step with nothing to show proceeds to
      // the path instead of returning here.
      result = new_view(pre_install_results_view(pre_install_outcome(body, head, false)));
    };
    spec.back = [] { return new_view(install_language_view()); };
    placed_action_button(region, spec);
    return slot;
  });
}

ViewBox<InstallBody> pre_install_results_view(PreInstallResults results) {
  return make_view<InstallBody>([results = std::move(results)](InstallBody& body, PageHead& head,
                                                              Region& region) -> Slot {
    // An error or a finishing result always shows (with "Exit"), even with
    // no line to show: the window never installs where a silent run stops.
    const bool stops = results.action == PreInstallAction::Error || results.action == PreInstallAction::Finish;
    // A warning with no lines is skipped like Continue: action Warning with empty lines gives
    // shown false.
    const bool shown = stops || (results.action == PreInstallAction::Warning && !results.lines.empty());
    if (!shown) {
      // A silent skip follows the direction of travel: Back from the path step continues to the
      // licence, so the user can get past this step in both directions.
      if (results.came_back) return new_view(install_licence_view());
      return proceed_to_installation(body, head);
    }
    region.message_region([&](Region& area) { pre_install_result_lines(area, results.lines); });
    Slot slot;
    // stops picks both the label and the click: Exit ends the window, Continue goes on to the path
    // step.
    auto spec = button(stops ? kExitMessage : kContinue, head, slot);
    spec.on_click = [&, stops](Slot& result) {
      if (stops) {
        result = Exit{};
      } else {
        result = proceed_to_installation(body, head);
      }
    };
    spec.back = [] { return new_view(install_licence_view()); };
    placed_action_button(region, spec);
    return slot;
  });
}

ViewBox<InstallBody> install_path_view(DiskSpaceInfo info) {
  // info is mutable because the path block updates the figures in place as the user types or
  // browses, and they persist across this view's frames.
  return make_view<InstallBody>([info = std::move(info)](InstallBody& body, PageHead& head,
                                                        Region& region) mutable {
    installation_path_block(region, body.install_path, info, head.language, body.services.pick_folder,
                            body.services.disk_space_info);
    const bool settings = !body.product_settings.empty();
    Slot slot;
    auto spec = button(settings ? kContinue : kInstall, head, slot);
    spec.primary = !settings;
    // The button stays disabled until the figures report a known, large enough, valid and writable
    // folder.
    spec.disabled = !install_path_usable(info);
    spec.on_click = [settings](Slot& result) {
      result = settings ? new_view(settings_step(0)) : new_view(install_progress_view());
    };
    // came_back true makes a silent results step return to the licence instead of bouncing forward
    // again.
    spec.back = [&] { return new_view(pre_install_results_view(pre_install_outcome(body, head, true))); };
    placed_action_button(region, spec);
    return slot;
  });
}

ViewBox<InstallBody> install_settings_view(SettingsStepState state) {
  return make_view<InstallBody>([state = std::move(state)](InstallBody& body, PageHead& head,
                                                          Region& region) mutable -> Slot {
    const auto shown = settings_list_view(state, body.product_settings, body.products, head.language, region,
                                          body.services.pick_folder);
    // A missing list for the step's index shows the failure step instead of the settings.
    if (!shown || shown->list == nullptr) {
      return new_view(failure_view<InstallBody>(
          ErrorDetails::Message{{"Could not get configuration"}, kCorrupted}));
    }
    const std::uint64_t index = shown->index;
    // With three setting lists, index 2 is last: the button reads Install and goes to progress,
    // while index 0 or 1 goes to index + 1.
    const bool last = index + 1 == body.product_settings.size();
    Slot slot;
    auto spec = button(last ? kInstall : kContinue, head, slot);
    spec.primary = last;
    spec.disabled = !settings_list_complete(*shown->list, state);
    spec.on_click = [last, index](Slot& result) {
      result = last ? new_view(install_progress_view()) : new_view(settings_step(index + 1));
    };
    // Back from the first settings step recomputes the path figures, since the path view's earlier
    // figures were not kept.
    spec.back = [&body, index = state.index]() -> Slot {
      if (index == 0) return new_view(install_path_view(selection_figures(body)));
      return new_view(settings_step(index - 1));
    };
    placed_action_button(region, spec);
    return slot;
  });
}

ViewBox<InstallBody> install_progress_view() {
  return make_view<InstallBody>([](InstallBody& body, PageHead& head, Region& region) -> Slot {
    show_highlight_slideshow(body.slideshow, region, head.language);
    // The promise in the head guards the start: a run starts only when none exists, and the
    // promise is reset on failure so Retry starts a new run.
    if (!head.promise) start_install(body, head);
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    // Called on every frame, pending or not, with the script starter and folder the failure step
    // uses and install_failed to judge the result.
    owe_clean_up_after_run(head, {script_starter(body), failure_script_dir(body), kInstallPageTarget, {}},
                           install_failed);
    if (result == nullptr) {
      small_note_label(region, text_of(kInstalling, head.language));
      region.nested(Layout{Direction::BottomUp, Align::Centre, true}, [](Region& bar) { busy_progress_bar(bar); });
      return Stay{};
    }
    // A success carrying warnings goes to the warnings view; an empty list shows the success row
    // here.
    if (!install_failed(*result) && !(*result)->empty()) return new_view(install_warnings_view(**result));
    if (!install_failed(*result)) {
      region.toolkit().host().request_attention();
      Slot slot;
      auto spec = button(kExitMessage, head, slot);
      spec.note = RichText(text_of(kInstalled, head.language)).coloured(success_colour(region));
      spec.on_click = [](Slot& r) { r = Exit{}; };
      placed_action_button(region, spec);
      return slot;
    }
    LOG_ERROR(kInstallTarget, "Installation error: {}", fmt_error(result->error()));
    ErrorDetails details = error_detail_lines(result->error());
    // Reset only after the error details are built, since result points into the promise.
    head.promise.reset();
    return new_view(install_failure_view(std::move(details)));
  });
}

ViewBox<InstallBody> install_warnings_view(InstallerWarnings warnings) {
  return slideshow_warnings_view<InstallBody>(std::move(warnings));
}

ViewBox<InstallBody> install_failure_view(ErrorDetails details) {
  return make_view<InstallBody>([details = std::move(details)](InstallBody& body, PageHead& head, Region& region) {
    failure_block(region, details, head);
    Slot slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) {
      install_failure_row<InstallBody>(
          row, head, slot, failure_script_dir(body), [] { return install_progress_view(); }, script_starter(body));
    });
    return slot;
  });
}

}  // namespace installer::gui
