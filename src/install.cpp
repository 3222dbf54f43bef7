#include "install.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "additional_installer.hpp"
#include "background_copy.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "explorer_integration/registryfunctions.hpp"
#include "file_permissions.hpp"
#include "firewall.hpp"
#include "install_config_file.hpp"
#include "install_steps.hpp"
#include "installer_data/unarchive.hpp"
#include "payload.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "post_uninstall.hpp"
#include "processes.hpp"
#include "product_registry.hpp"
#include "size.hpp"
#include "start_menu.hpp"
#include "uninstall.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::install";
// The worker the installer copy runs on, as its failure names it.
constexpr std::string_view kCopyWorkerName = "installer copy worker";

std::string shown(const Path& path) { return path_text_lossy(path); }

// What the run holds while it goes on.
struct InstallRun {
  const InstallConfig& config;
  bool patch = false;
  const PayloadTables& tables;
  Path executable;
  BackgroundCopy copy;
  // A patch's copy is made beside the installer copy under this name and only
  // put in its place with the entry that names the new patch: until then the
  // entry and the copy it names stay of one patch, whatever fails or dies.
  std::optional<Path> staged_copy;
  InstallerWarnings warnings;
};

// Where a patch makes its installer copy: the copy's name with ".new".
Path staged_copy_path(const InstallConfig& config) {
  Path staged = installer_copy_path(config);
  staged += ".new";
  return staged;
}

Result<void> check_install_dir(const InstallConfig& config) {
  if (config.install_dir.empty() || !config.install_dir.is_absolute()) {
    return fail(Error::ConfigurationError{fmt::format("Installation directory {} is not an absolute path",
                                                      debug_quote(shown(config.install_dir)))});
  }
  return {};
}

Result<void> create_install_dir(const InstallConfig& config) {
  LOG_INFO(kTarget, "Creating installation dir {}", shown(config.install_dir));
  return create_dir_checked(config.install_dir);
}

Result<void> create_installer_folder(const InstallConfig& config) {
  const Path folder = installer_folder(config);
  if (platform::metadata(folder)) return {};
  LOG_INFO(kTarget, "Creating install folder {}", shown(folder));
  return create_dir_checked(folder);
}

Result<void> start_installer_copy(InstallRun& run) {
  LOG_INFO(kTarget, "Copying installer in background");
  const Path target = installer_copy_path(run.config);
  // Never onto itself: an installer started from its own copy keeps it.
  if (auto same = platform::same_file(run.executable, target); same && *same) {
    LOG_INFO(kTarget, "Installer copy {} is the running installer; not copied", shown(target));
    return {};
  }
  if (run.patch) {
    run.staged_copy = staged_copy_path(run.config);
    run.copy = BackgroundCopy::start(run.executable, *run.staged_copy);
  } else {
    run.copy = BackgroundCopy::start(run.executable, target);
  }
  return {};
}

// A patch's complete copy takes the place of the installer copy, just before
// the entry names the new patch. A failure is logged as a failed copy is.
void put_staged_copy_in_place(InstallRun& run) {
  if (!run.staged_copy) return;
  const Path staged = *std::exchange(run.staged_copy, std::nullopt);
  if (auto renamed = platform::rename(staged, installer_copy_path(run.config)); !renamed) {
    LOG_ERROR(kTarget, "Could not create {}: {}", run.config.installer_name,
              platform::os_error_text(renamed.error()));
    (void)platform::remove_file(staged);
  }
}

Result<void> create_directories(const InstallConfig& config) {
  LOG_INFO(kTarget, "Creating directories");
  for (const auto& directory : config.directories) {
    for (const auto& folder : directory.folders) {
      const Path path = join_name(directory.target, path_text_lossy(folder));
      TRY(create_dir_checked(path));
      LOG_INFO(kTarget, "Directory {} created", debug_quote(shown(path)));
    }
  }
  return {};
}

Result<void> extract_program_files(const InstallConfig& config, const PayloadTables& tables) {
  if (config.files.empty()) {
    LOG_INFO(kTarget, "No files to extract");
    return {};
  }
  const auto rows = TRY(find_payload_files(tables.program_files, config.files));
  const auto entries = payload_entries(rows);
  return extract_payload_files(entries, config.install_dir, config.install_redistributable);
}

Result<void> grant_access_rights(const InstallConfig& config) {
  for (const auto& installer : config.additional_installers) {
    for (const auto& file : installer.ini_files) {
      LOG_INFO(kTarget, "Setting permission for {}", file);
      TRY(grant_users_access(file, config.install_dir));
    }
  }
  return {};
}

Result<void> create_start_menu(const InstallConfig& config) {
  LOG_INFO(kTarget, "Creating start menu entries");
  return create_start_menu_entries(config);
}

Result<void> write_record(const InstallConfig& config) {
  LOG_INFO(kTarget, "Writing installation info file");
  return write_install_config_json(config.install_dir, config);
}

// The copy's outcome never fails the run.
void wait_for_copy(InstallRun& run) {
  auto outcome = run.copy.join();
  if (!outcome) {
    LOG_ERROR(kTarget, "Could not spawn {}: {}", kCopyWorkerName, outcome.error().text);
  } else if (!*outcome) {
    LOG_ERROR(kTarget, "Could not create {}: {}", run.config.installer_name,
              platform::os_error_text(outcome->error()));
  }
  // A patch whose copy failed keeps the copy in place (of the old patch).
  if (!outcome || !*outcome) run.staged_copy.reset();
}

Result<void> write_uninstall_entry(const InstallConfig& config, const PayloadTables& tables) {
  LOG_INFO(kTarget, "Writing uninstall info to registry");
  const Path copy = installer_copy_path(config);
  const std::uint64_t kib = TRY(required_space_kib(config, tables));
  const std::uint32_t estimated =
      kib <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(kib) : 0;
  return write_uninstall_key(config.install_dir, copy, kReleaseName, kReleaseName, std::nullopt,
                             estimated, true);
}

Result<void> run_step(InstallRun& run, InstallStep step) {
  const InstallConfig& config = run.config;
  switch (step) {
    case InstallStep::CheckInstallDir:
      LOG_INFO(kTarget, "Starting installation");
      return check_install_dir(config);
    case InstallStep::InstallDir: return create_install_dir(config);
    case InstallStep::InstallerFolder: return create_installer_folder(config);
    case InstallStep::ExecutablePath: {
      auto exe = platform::current_executable();
      if (!exe) return fail(Error::Io{exe.error()});
      run.executable = std::move(*exe);
      return {};
    }
    case InstallStep::StartCopy: return start_installer_copy(run);
    case InstallStep::Directories: return create_directories(config);
    case InstallStep::ProgramFiles: return extract_program_files(config, run.tables);
    case InstallStep::Resources: return copy_product_resources(config, run.tables.resource_files);
    case InstallStep::Archives: return extract_archives(config, false, !run.patch);
    case InstallStep::AdditionalInstallers:
      run.warnings = TRY(install_additional_installers(config));
      return {};
    case InstallStep::FirewallRules: return add_firewall_rules(config);
    case InstallStep::AccessRights: return grant_access_rights(config);
    case InstallStep::StartMenu: return create_start_menu(config);
    case InstallStep::Record: return write_record(config);
    case InstallStep::WaitForCopy: wait_for_copy(run); return {};
    case InstallStep::Registries: return create_registries(config);
    case InstallStep::FileAssociations: install_file_associations(config); return {};
    case InstallStep::UninstallEntry:
      put_staged_copy_in_place(run);
      return write_uninstall_entry(config, run.tables);
  }
  return {};
}

// The run, telling the caller the last step it started.
Result<InstallerWarnings> run_steps(const InstallConfig& config, bool patch, const PayloadTables& tables,
                                    InstallStep& reached) {
  // The span exists only while info events are enabled: at warn and error the
  // run's events go without it (the clean run's span, by contrast, is there
  // at every level).
  std::optional<LogSpan> span;
  if (log_enabled(LogLevel::Info)) span.emplace("run");
  InstallRun run{config, patch, tables, {}, {}, {}, {}};
  for (const auto& row : INSTALL_STEPS) {
    reached = row.step;
    if (auto done = run_step(run, row.step); !done) {
      // The rollback must never work against a copy still being written.
      run.copy.cancel_and_discard();
      return fail(std::move(done.error()));
    }
  }
  return std::move(run.warnings);
}

}  // namespace

Path installer_folder(const InstallConfig& config) { return config.install_dir / "installer"; }

Path installer_copy_path(const InstallConfig& config) {
  return installer_folder(config) / config.installer_name;
}

namespace install {

Result<InstallerWarnings> run(const InstallConfig& config, bool patch, const PayloadTables& tables) {
  InstallStep reached = InstallStep::CheckInstallDir;
  return run_steps(config, patch, tables, reached);
}

}  // namespace install

Result<InstallerWarnings> install_with_rollback(InstallConfig config, const PayloadTables& tables) {
  // A clean-up script that an uninstall or a failed install started just
  // before removes the folders it was started for once they are empty: this
  // run must not make them before it has ended. Each script ends within about
  // 20 seconds.
  wait_for_earlier_post_uninstall_scripts(std::chrono::seconds(40));
  InstallStep reached = InstallStep::CheckInstallDir;
  auto result = run_steps(config, false, tables, reached);
  if (result) return result;
  // Refused before anything was made: a rollback would delete entries that
  // this run never wrote.
  if (reached == InstallStep::CheckInstallDir) return result;
  if (auto rolled_back = rollback_installation(clone_install_config(config)); !rolled_back) {
    LOG_ERROR(kTarget, "Error at rollback {}", fmt_error(rolled_back.error()));
  }
  return result;
}

namespace {


void append(std::vector<Error>& to, std::vector<Error> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

// The record, the installer copy, then the program files. The copy is named
// within its folder, so that a record's installer name can never lead the
// deletion out of it.
std::vector<Error> delete_installation_files(const InstallConfig& config) {
  const std::string record[] = {std::string(kInstallConfigFileName)};
  std::vector<Error> errors = delete_installed_files(config.install_dir, record);
  const std::string copy[] = {config.installer_name};
  append(errors, delete_installed_files(config.install_dir, copy, kInstallerFolderName));
  append(errors, delete_installed_files(config.install_dir, config.files));
  return errors;
}

// A failure that stops the rollback inside the session ends the session first.
Result<void> ending_session_on_failure(Result<void> done, std::optional<RestartManagerSession>& session) {
  if (!done) {
    end_rm_session(std::move(*session));
    session.reset();
  }
  return done;
}

}  // namespace

Result<InstallerWarnings> rollback_installation(InstallConfig config) {
  TRY(check_installation_record(config));
  LOG_INFO(kTarget, "Rollback installation");
  const bool dir_exists = platform::metadata(config.install_dir).has_value();
  std::optional<RestartManagerSession> session;
  std::vector<Error> collected;
  for (const auto& step : ROLLBACK_SEQUENCE) {
    if (step.needs_install_dir && !dir_exists) continue;
    switch (step.action) {
      case RollbackAction::UninstallAdditionalInstallers:
        if (auto done = uninstall_additional_installers(config); !done) {
          LOG_ERROR(kTarget, "Could not uninstall additional_installer: {}", fmt_error(done.error()));
        }
        break;
      case RollbackAction::RemoveFirewallRules: remove_firewall_rules(config); break;
      case RollbackAction::CheckLockingProcesses:
        session.emplace(TRY(check_locking_processes(installed_binary_paths(config))));
        break;
      case RollbackAction::ShutdownLockingProcesses:
        TRY(ending_session_on_failure(shutdown_locking_processes(*session), session));
        break;
      case RollbackAction::DeleteInstalledFiles:
        append(collected, delete_installation_files(config));
        break;
      case RollbackAction::DeleteResources: append(collected, delete_resources(config.resources)); break;
      case RollbackAction::DeleteArchiveContents: append(collected, delete_archive_contents(config)); break;
      case RollbackAction::DeleteDirectories: append(collected, delete_directories(config)); break;
      case RollbackAction::RemoveInstallerFolder:
        append(collected, remove_installer_folder(config.install_dir));
        break;
      case RollbackAction::RemoveEmptyInstallerFolder:
        if (auto done = remove_directory_below_if_empty(config.install_dir, kInstallerFolderName); !done) {
          collected.push_back(std::move(done.error()));
        }
        break;
      case RollbackAction::RestartProcesses:
        TRY(ending_session_on_failure(restart_processes(*session), session));
        break;
      case RollbackAction::EndSession:
        end_rm_session(std::move(*session));
        session.reset();
        break;
      case RollbackAction::ReportDeletionErrors:
        if (!collected.empty()) {
          LOG_ERROR(kTarget, "{}", fmt_error(Error::PathDeletionErrors{errors_to_strings(collected)}));
          collected.clear();
        }
        break;
      case RollbackAction::RemoveStartMenuEntries: remove_start_menu_entries(config); break;
      case RollbackAction::RemoveRegistries: remove_registries(config); break;
      case RollbackAction::UninstallFileAssociations: uninstall_file_associations(config); break;
      case RollbackAction::DeleteUninstallKey: TRY(delete_uninstall_key(kReleaseName)); break;
    }
  }
  return InstallerWarnings{};
}

}  // namespace installer
