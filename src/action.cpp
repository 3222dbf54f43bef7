/*
 * Picks the mode of a run from the single-instance flag, the uninstall request and the installed
 * state. It opens the release's uninstall entry, reads and canonicalizes its InstallLocation,
 * reads the installation record found there, and reads the entry's Patch value. It then compares
 * that value with the installer's own patch. Read failures become variants and error events
 * instead of errors: a missing entry gives Install or Invalid, and an unreadable location or patch
 * gives Clean. action_error_text and action_name turn the outcome into text.
 */
#include "action.hpp"

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "defaults.hpp"
#include "install_config_check.hpp"
#include "platform/fs.hpp"
#include "registry_values.hpp"
#include "release_identity.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

constexpr std::string_view kTarget = "installer::action";

// The installation directory named by the entry: canonical, and a directory.
Expected<Path, std::string> read_install_location(const platform::registry::Key& key) {
  auto location = read_text_value(key, "InstallLocation");
  if (!location) return fail(system_error_text(location.error()));
  auto canonical = platform::canonicalize(path_from_text(*location));
  if (!canonical) return fail(platform::os_error_text(canonical.error()));
  auto meta = platform::metadata(*canonical);
  if (!meta) return fail(platform::os_error_text(meta.error()));
  if (meta->type != platform::FileType::Directory) {
    return fail(platform::os_error_text(platform::os_error_custom("install location is not a directory")));
  }
  return std::move(*canonical);
}

}  // namespace

std::string action_error_text(const ActionError& error) {
  return std::visit(Overloaded{
                        [](const ActionError::NewerVersionInstalled&) -> std::string {
                          return "a newer version is already installed";
                        },
                        [](const ActionError::NotInstalled&) -> std::string {
                          return "the installation for this uninstaller is not installed";
                        },
                        [](const ActionError::DifferentPatch&) -> std::string {
                          return "the installation has a different patch than this uninstaller";
                        },
                    },
                    error.value);
}

std::string_view action_name(const Action& action) {
  static constexpr std::string_view kNames[] = {"Install", "Uninstall", "Patch",          "Invalid",
                                                "Clean",   "Plugin",    "AlreadyRunning", "Modify"};
  // The names follow the order of Action::Variant's alternatives, so index 4 (Clean) gives
  // "Clean"; a new alternative needs its name at the same position.
  return kNames[action.value.index()];
}

Action choose_action(bool is_first_instance, bool uninstall) {
  return choose_action(is_first_instance, uninstall, RELEASE_IDENTITY.patch);
}

Action choose_action(bool is_first_instance, bool uninstall, std::uint32_t installer_patch) {
  // A second instance returns before logging or opening anything.
  if (!is_first_instance) return Action::AlreadyRunning{};
  LOG_INFO(kTarget, "Starting application");

  auto key = open_uninstall_key(kReleaseName);
  // Without an entry there is nothing to remove, so uninstall is refused and carries the opening
  // error; otherwise this is a fresh install.
  if (!key) {
    if (uninstall) return Action::Invalid{ActionError::NotInstalled{std::move(key.error())}};
    return Action::Install{};
  }

  auto location = read_install_location(*key);
  // An unreadable location, or one that is not a directory, gives Clean with neither a location
  // nor a record.
  if (!location) {
    LOG_ERROR(kTarget, "Error while reading installation path: {}", location.error());
    return Action::Clean{};
  }

  // The record standing there now is this run's own: whatever it reads back
  // as, it never keeps the clean-up script of this run's removal from
  // starting.
  remember_found_install_config(*location);
  std::optional<InstallConfig> config;
  // A record that fails reading or checking is only logged; config stays empty and decides the
  // mode further down.
  if (auto read = read_checked_install_config(*location)) {
    config = std::move(*read);
  } else {
    LOG_ERROR(kTarget, "Error while reading installation configuration: {}",
              install_config_error_text(read.error()));
  }

  auto patch = read_u32_value(*key, "Patch");
  if (!patch) {
    LOG_ERROR(kTarget, "Error while reading the installation patch: {}", system_error_text(patch.error()));
    // Clean carries the location and whatever record was read.
    return Action::Clean{std::move(*location), std::move(config)};
  }

  // The patch checks come before the missing-record check, so a refusal wins even without a
  // record. With installed 5 and installer 3, uninstall gives DifferentPatch and any other run
  // gives NewerVersionInstalled.
  if (*patch > installer_patch) {
    if (uninstall) return Action::Invalid{ActionError::DifferentPatch{}};
    return Action::Invalid{ActionError::NewerVersionInstalled{}};
  }
  // With installed 3 and installer 5, an uninstall is refused; without uninstall and with a
  // record, the line below gives Patch.
  if (*patch < installer_patch && uninstall) return Action::Invalid{ActionError::DifferentPatch{}};
  // From here the installed patch is equal or lower, and the run is not an uninstall of a lower
  // patch.
  if (!config) return Action::Clean{std::move(*location), std::nullopt};
  if (*patch < installer_patch) return Action::Patch{std::move(*config)};
  // Equal patches: Uninstall when asked, otherwise Modify.
  if (uninstall) return Action::Uninstall{std::move(*config)};
  return Action::Modify{std::move(*config)};
}

}  // namespace installer
