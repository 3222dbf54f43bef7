/*
 * Holds the install run and its rollback as two constant tables, exposed through spans, plus a
 * lookup by step and the log text of each rollback action. Each install row may name the
 * RollbackAction that undoes it, and that action then appears somewhere in the rollback sequence.
 * install_step_row indexes the step table by enum value, so the rows must stay in enum order.
 */
#include "install_steps.hpp"

#include <array>

namespace installer {

namespace {

using A = RollbackAction;
using F = RollbackFailure;

// The first thirteen actions run only when the installation directory exists, and the last four
// run in any case. Collected failures of the deletions are reported by ReportDeletionErrors, which
// comes after them, while a Stops failure ends the rollback with its error.
constexpr std::array<RollbackStep, 17> kRollback{{
    {A::UninstallAdditionalInstallers, true, F::Logged},
    {A::RemoveFirewallRules, true, F::Logged},
    {A::CheckLockingProcesses, true, F::Stops},
    {A::ShutdownLockingProcesses, true, F::Stops},
    {A::DeleteInstalledFiles, true, F::Collected},
    {A::DeleteResources, true, F::Collected},
    {A::DeleteArchiveContents, true, F::Collected},
    {A::DeleteDirectories, true, F::Collected},
    {A::RemoveInstallerFolder, true, F::Collected},
    {A::RemoveEmptyInstallerFolder, true, F::Collected},
    {A::RestartProcesses, true, F::Stops},
    {A::EndSession, true, F::None},
    {A::ReportDeletionErrors, true, F::None},
    {A::RemoveStartMenuEntries, false, F::Logged},
    {A::RemoveRegistries, false, F::Logged},
    {A::UninstallFileAssociations, false, F::Logged},
    {A::DeleteUninstallKey, false, F::Stops},
}};

using S = InstallStep;

// The rows follow the InstallStep order one for one. StartCopy, ProgramFiles and Record share
// DeleteInstalledFiles, and that one action takes back all three. CheckInstallDir, ExecutablePath
// and WaitForCopy have neither an undo nor a reason to stay, because they change nothing.
constexpr std::array<InstallStepRow, 18> kSteps{{
    {S::CheckInstallDir, "refuse an installation directory that is not absolute", {}, ""},
    {S::InstallDir, "create the installation directory", {},
     "the installation directory: a rollback removes only the installer folder in it"},
    {S::InstallerFolder, "create the installer folder", A::RemoveEmptyInstallerFolder, ""},
    {S::ExecutablePath, "find the running executable", {}, ""},
    // A failed run cancels the copy and removes what it wrote before the
    // rollback; the rollback deletes the installer copy as one of the files.
    {S::StartCopy, "copy the installer in the background", A::DeleteInstalledFiles, ""},
    {S::Directories, "create the configured directories", A::DeleteDirectories, ""},
    {S::ProgramFiles, "run the redistributable and extract the program files", A::DeleteInstalledFiles,
     ""},
    {S::Resources, "copy the resources", A::DeleteResources, ""},
    {S::Archives, "extract the archives", A::DeleteArchiveContents, ""},
    {S::AdditionalInstallers, "run the additional installers", A::UninstallAdditionalInstallers, ""},
    {S::FirewallRules, "add the firewall rules", A::RemoveFirewallRules, ""},
    {S::AccessRights, "grant the users access to the configured files", {},
     "access rights: they belong to their files and go when the files are deleted"},
    {S::StartMenu, "create the start-menu entries", A::RemoveStartMenuEntries, ""},
    {S::Record, "write install_config.json", A::DeleteInstalledFiles, ""},
    {S::WaitForCopy, "wait for the installer copy", {}, ""},
    {S::Registries, "write the product registry", A::RemoveRegistries, ""},
    {S::FileAssociations, "register the file-type associations", A::UninstallFileAssociations, ""},
    {S::UninstallEntry, "write the uninstall entry", A::DeleteUninstallKey, ""},
}};

}  // namespace

// The spans view the internal arrays, which have static storage, so they stay valid for the whole
// program.
const std::span<const RollbackStep> ROLLBACK_SEQUENCE(kRollback);
const std::span<const InstallStepRow> INSTALL_STEPS(kSteps);

// The enum value is the row index, with no bounds check. For example, InstallStep::Record is 13,
// and kSteps[13] is the row that writes install_config.json.
const InstallStepRow& install_step_row(InstallStep step) {
  return kSteps[static_cast<std::size_t>(step)];
}

std::string_view rollback_action_name(RollbackAction action) {
  switch (action) {
    case A::UninstallAdditionalInstallers: return "uninstall additional installers";
    case A::RemoveFirewallRules: return "remove firewall rules";
    case A::CheckLockingProcesses: return "check locking processes";
    case A::ShutdownLockingProcesses: return "shut down locking processes";
    case A::DeleteInstalledFiles: return "delete installed files";
    case A::DeleteResources: return "delete resources";
    case A::DeleteArchiveContents: return "delete archive contents";
    case A::DeleteDirectories: return "delete directories";
    // Unlike the enumerator's name, this text matches the action's job, which is to remove the
    // archive files kept in the folder.
    case A::RemoveInstallerFolder: return "remove archives from the installer folder";
    case A::RemoveEmptyInstallerFolder: return "remove the installer folder when empty";
    case A::RestartProcesses: return "restart processes";
    case A::EndSession: return "end the Restart Manager session";
    case A::ReportDeletionErrors: return "report deletion errors";
    case A::RemoveStartMenuEntries: return "remove start-menu entries";
    case A::RemoveRegistries: return "remove registries";
    case A::UninstallFileAssociations: return "uninstall file associations";
    case A::DeleteUninstallKey: return "delete the uninstall key";
  }
  // Reached only for a number outside the enumerators, which gets empty text.
  return "";
}

}  // namespace installer
