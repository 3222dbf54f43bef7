/*
 * Runs the headless install as a fixed series of checks, each of which returns its failure at
 * once: licence acceptance, a language from kSilentLanguages, an empty product list on the command
 * line, then validity and uniqueness of the settings that services.apply_user_inputs returns. The
 * pre-install notices are then logged, and their verdict can fail the run or end it without
 * installing. Otherwise an InstallConfig is built through the builder chain and handed to
 * services.install. A failed install starts services.start_post_uninstall before the install's own
 * error is returned.
 */
#include "silent_install.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "install_config_builders.hpp"
#include "messages.hpp"

namespace installer {

namespace {

// Log target for every message this file writes.
constexpr std::string_view kTarget = "installer::install";
// Message shown for an invalid setting whose own label is kNoMessage.
constexpr MessageId kInvalidValueMessage = 82;

// Only text, integer and float settings can carry a uniqueness group, and every other kind yields
// nothing, so unique_setting_ids skips those settings.
std::optional<std::string> unique_key(const ProductSetting& setting) {
  return std::visit(Overloaded{
                        [](const TextSetting& s) { return s.unique_group; },
                        [](const IntegerSetting& s) { return s.unique_group; },
                        [](const FloatSetting& s) { return s.unique_group; },
                        [](const auto&) { return std::optional<std::string>(); },
                    },
                    setting.kind);
}

// Renders the languages as "[a, b, c]", using each language's debug name, separated by a comma and
// a space.
std::string language_list(std::span<const Language> languages) {
  std::vector<std::string> names;
  for (Language l : languages) names.emplace_back(language_debug_name(l));
  return fmt::format("[{}]", fmt::join(names, ", "));
}

// Error and Warning map to the log levels of the same name; every other action, Finish included,
// is logged as information.
void log_notice(PreInstallAction action, std::string_view text) {
  switch (action) {
    case PreInstallAction::Error: LOG_ERROR(kTarget, "{}", text); break;
    case PreInstallAction::Warning: LOG_WARN(kTarget, "{}", text); break;
    default: LOG_INFO(kTarget, "{}", text); break;
  }
}

// One error event per invalid setting; false when there was any.
bool report_invalid_settings(std::span<const ProductSettingList> lists,
                             std::span<const UserInput> inputs, Language language) {
  const auto invalid = invalid_settings(lists);
  for (const ProductSetting* setting : invalid) {
    // The setting's input id with underscores turned into dashes, so "install_dir" is shown as
    // "install-dir".
    std::string argument = setting->common.input_id;
    std::replace(argument.begin(), argument.end(), '_', '-');
    std::string value;
    // The first input with the setting's id gives the shown value; with no such input the value
    // stays empty.
    for (const auto& input : inputs) {
      if (input.input_id == setting->common.input_id) {
        value = input.value;
        break;
      }
    }
    const MessageId label =
        setting->common.label == kNoMessage ? kInvalidValueMessage : setting->common.label;
    LOG_ERROR(kTarget, "Argument '{}' - value '{}': {}", argument, value, message_text(label, language));
  }
  // True only when no setting is invalid; by then each invalid one has been logged.
  return invalid.empty();
}

}  // namespace

std::vector<std::string> unmatched_user_inputs(std::span<const UserInput> inputs,
                                               std::span<const ProductSettingList> lists) {
  std::vector<std::string> out;
  // An input counts as matched when any setting in any list has its id; each unmatched input
  // yields one message.
  for (const auto& input : inputs) {
    bool matched = false;
    for (const auto& list : lists) {
      for (const auto& setting : list.settings) matched = matched || setting.common.input_id == input.input_id;
    }
    if (!matched) {
      out.push_back(fmt::format("Useless argument '{}'. One of the following product(s) is required: ",
                                input.input_id));
    }
  }
  return out;
}

// Pointers into the lists' settings, so they stay valid only while `lists` lives unchanged.
std::vector<const ProductSetting*> invalid_settings(std::span<const ProductSettingList> lists) {
  std::vector<const ProductSetting*> out;
  for (const auto& list : lists) {
    for (const auto& setting : list.settings) {
      if (!setting.common.valid) out.push_back(&setting);
    }
  }
  return out;
}

std::vector<std::string> unique_setting_ids(std::span<const ProductSettingList> lists) {
  std::vector<std::string> out;
  for (const auto& list : lists) {
    for (const auto& setting : list.settings) {
      // A setting is listed whenever unique_key gives it a group, whatever its value.
      if (unique_key(setting)) out.push_back(setting.common.input_id);
    }
  }
  return out;
}

Result<void> silent_install(InstallPage page, const InstallerArgs& args,
                            const SilentInstallServices& services) {
  // The licence check comes first, so a missing acceptance wins over every other error.
  if (!eula_accepted(args)) return fail(Error::MissingTermAndCondition{});
  if (std::find(std::begin(kSilentLanguages), std::end(kSilentLanguages), args.language) ==
      std::end(kSilentLanguages)) {
    return fail(Error::ConfigurationError{"Please choose only from available languages: " +
                                          language_list(kSilentLanguages)});
  }
  // The command line must name no products; the silent install always installs kSilentProducts
  // instead.
  page.products = args.products;
  if (!page.products.empty()) return fail(Error::ConfigurationError{"Products should be empty"});
  page.products.assign(std::begin(kSilentProducts), std::end(kSilentProducts));

  const std::vector<UserInput> user_inputs;
  // The lists come back already validated, so the checks below only read each setting's flags.
  const auto lists = services.apply_user_inputs(page.products, user_inputs);
  const auto unmatched = unmatched_user_inputs(user_inputs, lists);
  // Invalid values are checked before uniqueness, so a run with both problems reports only the
  // invalid values.
  if (!report_invalid_settings(lists, user_inputs, page.language)) {
    return fail(Error::ConfigurationError{"One of more arguments have invalid values"});
  }
  if (!services.values_unique(lists)) {
    return fail(Error::ConfigurationError{"The values of following arguments need to be unique: " +
                                          fmt::format("{}", fmt::join(unique_setting_ids(lists), ", "))});
  }

  // Notices are logged in the order sort_pre_install_results gives. Each one's stdout text follows
  // as a second line when use_stdout_value is set.
  for (const auto& notice : sort_pre_install_results(page.pre_install_results)) {
    log_notice(notice.action, message_text(notice.message, page.language));
    if (notice.use_stdout_value) log_notice(notice.action, notice.stdout);
  }
  // Error ends the run with a failure and Finish ends it with success before any installation;
  // every other verdict goes on to install.
  switch (pre_install_verdict(page.pre_install_results)) {
    case PreInstallAction::Error: return fail(Error::PreInstallationScriptError{});
    case PreInstallAction::Finish: return {};
    default: break;
  }

  const Path install_dir = path_from_text(page.install_dir);
  InstallConfig config =
      new_install_config(install_dir, page.log_file, page.language, page.install_redistributable);
  config.products = page.products;
  // Each builder takes the config by value and returns it, so the config is moved through the
  // chain and reassigned at every step.
  config = with_setting_inputs(std::move(config), lists);
  config = with_pre_install_runs(std::move(config), page.pre_install_results);
  config = apply_build_config(std::move(config));

  auto installed = services.install(std::move(config));
  if (!installed) {
    // A failure of the post-uninstall script is only logged; the caller gets the install's error.
    if (auto started = services.start_post_uninstall(install_dir); !started) {
      LOG_ERROR(kTarget, "Could not execute post uninstall {}", fmt_error(started.error()));
    }
    return fail(std::move(installed.error()));
  }
  for (const auto& warning : *installed) LOG_WARN(kTarget, "{}", warning.text);
  // Warnings about unmatched inputs are logged only after a successful install.
  for (const auto& text : unmatched) LOG_WARN(kTarget, "{}", text);
  return {};
}

}  // namespace installer
