// The install run and its rollback as data: the steps of the run in their
// order, each with what it does and how a rollback takes it back, and the
// rollback as one sequence of those undo actions. The runs in `install`
// carry them out; keeping both here lets a test hold them against each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace installer {

// What a rollback does, one action at a time.
enum class RollbackAction : std::uint8_t {
  UninstallAdditionalInstallers,
  RemoveFirewallRules,
  CheckLockingProcesses,
  ShutdownLockingProcesses,
  DeleteInstalledFiles,  // the record, the installer copy, the program files
  DeleteResources,
  DeleteArchiveContents,
  DeleteDirectories,
  RemoveInstallerFolder,  // the archive files kept in the installer folder
  RemoveEmptyInstallerFolder,
  RestartProcesses,
  EndSession,
  ReportDeletionErrors,
  RemoveStartMenuEntries,
  RemoveRegistries,
  UninstallFileAssociations,
  DeleteUninstallKey,
};

std::string_view rollback_action_name(RollbackAction action);

// What a failure of an action does to the rollback.
enum class RollbackFailure : std::uint8_t {
  Logged,     // logged, the rollback goes on
  Collected,  // collected, reported once after the deletions
  Stops,      // the rollback returns the error
  None,       // the action cannot fail
};

struct RollbackStep {
  RollbackAction action;
  // Only when the installation directory exists.
  bool needs_install_dir;
  RollbackFailure on_failure;
};

// The rollback in its order. Not the run reversed: the additional installers
// and the firewall rules go first; all deletions happen inside one Restart
// Manager session; shortcuts, registry, associations and the uninstall entry
// go last, also when the installation directory is missing.
extern const std::span<const RollbackStep> ROLLBACK_SEQUENCE;

// The steps of the install run, in their order.
enum class InstallStep : std::uint8_t {
  CheckInstallDir,
  InstallDir,
  InstallerFolder,
  ExecutablePath,
  StartCopy,
  Directories,
  ProgramFiles,
  Resources,
  Archives,
  AdditionalInstallers,
  FirewallRules,
  AccessRights,
  StartMenu,
  Record,
  WaitForCopy,
  Registries,
  FileAssociations,
  UninstallEntry,
};

struct InstallStepRow {
  InstallStep step;
  std::string_view what;
  // The rollback action that takes the step back; none when the step changes
  // nothing or what it made stays.
  std::optional<RollbackAction> undo;
  // Why what the step made stays after a rollback (empty: it takes nothing
  // back because it changes nothing, or `undo` is set).
  std::string_view stays;
};

extern const std::span<const InstallStepRow> INSTALL_STEPS;

const InstallStepRow& install_step_row(InstallStep step);

}  // namespace installer
