/*
 * Carries out the in-place patch, its rollback, and the silent patch and modify entry points.
 * run_patch uninstalls the old configuration and then installs the new one, joining their
 * warnings. rollback_modification first validates both records and removes additional installers
 * and firewall rules. It then deletes the files of both installations inside a Restart Manager
 * session that shuts down, and afterwards restarts, the processes locking either configuration's
 * binaries. Shortcuts, registry entries and the uninstall key are removed last. silent_patch
 * builds its configuration with service_pack_config.
 */
#include "patch.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "additional_installer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "directories_utils.hpp"
#include "explorer_integration/registryfunctions.hpp"
#include "firewall.hpp"
#include "install.hpp"
#include "install_config_builders.hpp"
#include "payload.hpp"
#include "processes.hpp"
#include "product_registry.hpp"
#include "start_menu.hpp"
#include "uninstall.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::patch";

// Moves each element of more onto the end of to, keeping their order.
void append(std::vector<Error>& to, std::vector<Error> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

void append(InstallerWarnings& to, InstallerWarnings more) {
  for (auto& w : more) to.push_back(std::move(w));
}

// The old configuration's installer copy. The name comes from a record read
// back from the machine: it is only ever used inside the installer folder.
Result<void> delete_old_installer(const InstallConfig& old_config) {
  // A name that could climb out of the installer folder is refused before any deletion is tried.
  if (!name_stays_below(old_config.installer_name)) {
    return fail(Error::ConfigurationError{"Path " + debug_quote(old_config.installer_name) +
                                          " of the installation record leaves its directory"});
  }
  return delete_file_below(old_config.install_dir,
                           std::string(kInstallerFolderName) + "/" + old_config.installer_name);
}

// The program files of both configurations and the record, relative to the
// new installation directory: byte order, each once.
std::vector<std::string> rollback_file_names(const InstallConfig& new_config,
                                             const InstallConfig& old_config) {
  // Old files come first, then new ones, then the record's file name; sort and unique leave each
  // name once. For example, old [b, a] and new [a, c] give a, b, c, each once, sorted together
  // with the record name.
  std::vector<std::string> names(old_config.files.begin(), old_config.files.end());
  names.insert(names.end(), new_config.files.begin(), new_config.files.end());
  names.emplace_back(kInstallConfigFileName);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The product binaries of both configurations, in path order, each once.
std::vector<Path> rollback_binary_paths(const InstallConfig& new_config,
                                        const InstallConfig& old_config) {
  std::vector<Path> paths = installed_binary_paths(old_config);
  const std::vector<Path> more = installed_binary_paths(new_config);
  paths.insert(paths.end(), more.begin(), more.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The installer copy of each configuration, each named within its own
// installer folder (so a record's installer name cannot lead out of it); the
// new one first, a copy both name only once.
std::vector<Error> delete_installer_copies(const InstallConfig& new_config,
                                           const InstallConfig& old_config) {
  const std::string new_copy[] = {new_config.installer_name};
  std::vector<Error> errors =
      delete_installed_files(new_config.install_dir, new_copy, kInstallerFolderName);
  // Full copy paths are compared, not names, so two records with the same installer name in
  // different directories still have both copies removed.
  if (installer_copy_path(old_config) != installer_copy_path(new_config)) {
    const std::string old_copy[] = {old_config.installer_name};
    append(errors, delete_installed_files(old_config.install_dir, old_copy, kInstallerFolderName));
  }
  return errors;
}

// Steps 8 and 9 of the rollback: every deletion below the two installations,
// failures collected in step order.
std::vector<Error> delete_both_installations(const InstallConfig& new_config,
                                             const InstallConfig& old_config) {
  std::vector<Error> errors =
      delete_installed_files(new_config.install_dir, rollback_file_names(new_config, old_config));
  append(errors, delete_installer_copies(new_config, old_config));
  append(errors, delete_resources(old_config.resources));
  append(errors, delete_resources(new_config.resources));
  append(errors, delete_archive_contents(old_config));
  append(errors, delete_archive_contents(new_config));
  append(errors, delete_directories(old_config));
  append(errors, delete_directories(new_config));
  append(errors, remove_installer_folder(old_config.install_dir));
  append(errors, remove_installer_folder(new_config.install_dir));
  // This runs after every other removal so that the installer folder can be empty by then; a
  // failure joins the list and the loop goes on to the next config.
  for (const InstallConfig* config : {&old_config, &new_config}) {
    if (auto removed = remove_directory_below_if_empty(config->install_dir, kInstallerFolderName);
        !removed) {
      errors.push_back(std::move(removed.error()));
    }
  }
  return errors;
}

}  // namespace

Result<InstallerWarnings> run_patch(InstallConfig new_config, InstallConfig old_config,
                                    bool ignore_errors) {
  LOG_INFO(kTarget, "Uninstalling old configuration");
  // When both records name the same copy, nothing is deleted at this point.
  if (old_config.installer_name != new_config.installer_name) {
    LOG_INFO(kTarget, "Deleting old installer");
    // A failed deletion is only logged and does not stop the patch.
    if (auto deleted = delete_old_installer(old_config); !deleted) {
      LOG_ERROR(kTarget, "{}", fmt_error(deleted.error()));
    }
  }
  InstallerWarnings warnings;
  if (auto removed = run_uninstall(std::move(old_config), false); removed) {
    append(warnings, std::move(*removed));
  } else if (!ignore_errors) {
    return fail(std::move(removed.error()));
  } else {
    LOG_ERROR(kTarget, "{}", fmt_error(removed.error()));
  }
  LOG_INFO(kTarget, "Installing new configuration");
  auto installed = install::run(new_config, true);
  if (!installed) {
    // Even when told to pass over failures, a partial installation is never
    // reported as a success.
    if (ignore_errors) LOG_ERROR(kTarget, "{}", fmt_error(installed.error()));
    return fail(std::move(installed.error()));
  }
  append(warnings, std::move(*installed));
  return warnings;
}

Result<InstallerWarnings> rollback_modification(InstallConfig new_config, InstallConfig old_config) {
  // Both records drive deletions: neither may lead them out of its directories.
  TRY(check_installation_record(new_config));
  // Either failing check ends the rollback before anything is removed.
  TRY(check_installation_record(old_config));
  // Failures here are only logged: they are not added to the returned error list and do not stop
  // the rollback.
  if (auto done = uninstall_additional_installers(new_config); !done) {
    LOG_ERROR(kTarget, "Could not uninstall new additional_installer: {}", fmt_error(done.error()));
  }
  if (auto done = uninstall_additional_installers(old_config); !done) {
    LOG_ERROR(kTarget, "Could not uninstall old additional_installer: {}", fmt_error(done.error()));
  }
  remove_firewall_rules(new_config);
  remove_firewall_rules(old_config);
  LOG_INFO(kTarget, "Cleaning install directory");

  // The session covers the binaries of both configurations, so processes holding either version
  // are stopped before the deletions.
  auto session = TRY(check_locking_processes(rollback_binary_paths(new_config, old_config)));
  // Each early return ends the session first; when the shutdown fails, nothing has been deleted
  // yet.
  if (auto done = shutdown_locking_processes(session); !done) {
    end_rm_session(std::move(session));
    return fail(std::move(done.error()));
  }
  std::vector<Error> errors = delete_both_installations(new_config, old_config);
  // A failed restart returns its own error in place of the deletion errors collected above.
  if (auto done = restart_processes(session); !done) {
    end_rm_session(std::move(session));
    return fail(std::move(done.error()));
  }
  end_rm_session(std::move(session));

  if (auto removed = remove_directory_tree_if_empty(new_config.install_dir); !removed) {
    LOG_ERROR(kTarget, "Could not delete install directory: {}", fmt_error(removed.error()));
    errors.push_back(std::move(removed.error()));
  }
  remove_start_menu_entries(old_config);
  remove_start_menu_entries(new_config);
  remove_registries(old_config);
  uninstall_file_associations(old_config);
  // Deleting the uninstall key can end the run only after all deletions and shortcut removals; a
  // failure there is returned in place of any collected deletion errors.
  TRY(delete_uninstall_key(kReleaseName));
  // Errors appear in the order collected: files, installer copies, resources, archive contents,
  // directories, installer folders, then the install directory.
  if (!errors.empty()) return fail(Error::PathDeletionErrors{errors_to_strings(errors)});
  return InstallerWarnings{};
}

InstallConfig service_pack_config(const InstallConfig& installed, const Path& log_file) {
  InstallConfig config = new_install_config(installed.install_dir, log_file, installed.language,
                                            installed.install_redistributable);
  config.products = installed.products;
  config = with_user_inputs(std::move(config), installed.user_inputs);
  return apply_build_config(std::move(config));
}

Result<void> silent_patch(bool eula_accepted, InstallConfig installed, const Path& log_file) {
  if (!eula_accepted) return fail(Error::MissingTermAndCondition{});
  InstallConfig new_config = service_pack_config(installed, log_file);
  const auto warnings =
      TRY(run_patch(std::move(new_config), clone_install_config(installed), false));
  // Warnings do not fail the silent run; each is logged at warning level.
  for (const auto& warning : warnings) LOG_WARN(kTarget, "{}", warning.text);
  return {};
}

Result<void> silent_modify() {
  LOG_WARN("installer::gui::modify",
           "Silent repair or modify is not supported. Please execute uninstall and re-install");
  return {};
}

}  // namespace installer
