// The install run's steps and the rollback sequence held against each other.
#include <gtest/gtest.h>

#include <algorithm>

#include "install_steps.hpp"

namespace installer {
namespace {

// Checks that the install step table and the rollback sequence agree with each other and with
// their enums. The first test ties each row's position to its InstallStep value and to the
// install_step_row lookup. The second requires each step to carry an undo action that
// ROLLBACK_SEQUENCE contains, or a reason to stay, never both. The third pins the exact rollback
// order and which actions need the installation directory or stop the rollback.
TEST(InstallSteps, TheTableListsEveryStepOnceInRunOrder) {
  // The size check means UninstallEntry must stay the last InstallStep, and the enum must have no
  // gaps before it.
  ASSERT_EQ(INSTALL_STEPS.size(), static_cast<std::size_t>(InstallStep::UninstallEntry) + 1);
  for (std::size_t i = 0; i < INSTALL_STEPS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(INSTALL_STEPS[i].step), i);
    EXPECT_FALSE(INSTALL_STEPS[i].what.empty());
    // Comparing addresses proves the lookup returns the table's own row rather than an equal copy.
    EXPECT_EQ(&install_step_row(INSTALL_STEPS[i].step), &INSTALL_STEPS[i]);
  }
}

TEST(InstallSteps, EveryStepNamesItsUndoAndEveryUndoOccursInTheRollback) {
  for (const auto& row : INSTALL_STEPS) {
    // A row with neither an undo nor a reason passes this check; the two explicit lists below
    // catch that for the named steps.
    EXPECT_FALSE(row.undo && !row.stays.empty()) << row.what << ": an undo, or a reason to stay, not both";
    if (!row.undo) continue;
    const auto found = std::find_if(ROLLBACK_SEQUENCE.begin(), ROLLBACK_SEQUENCE.end(),
                                    [&](const RollbackStep& s) { return s.action == *row.undo; });
    EXPECT_NE(found, ROLLBACK_SEQUENCE.end()) << row.what << ": " << rollback_action_name(*row.undo);
  }
  // Steps that change the machine and are not taken back say why.
  for (InstallStep step : {InstallStep::InstallDir, InstallStep::AccessRights}) {
    EXPECT_FALSE(install_step_row(step).stays.empty()) << install_step_row(step).what;
  }
  for (InstallStep step : {InstallStep::InstallerFolder, InstallStep::StartCopy, InstallStep::Directories,
                           InstallStep::ProgramFiles, InstallStep::Resources, InstallStep::Archives,
                           InstallStep::AdditionalInstallers, InstallStep::FirewallRules,
                           InstallStep::StartMenu, InstallStep::Record, InstallStep::Registries,
                           InstallStep::FileAssociations, InstallStep::UninstallEntry}) {
    // Adding a new undoable step means adding it to this list as well.
    EXPECT_TRUE(install_step_row(step).undo) << install_step_row(step).what;
  }
}

TEST(InstallSteps, TheRollbackDeletesInsideOneSessionAndEndsWithTheEntry) {
  using A = RollbackAction;
  std::vector<A> order;
  for (const auto& s : ROLLBACK_SEQUENCE) order.push_back(s.action);
  const std::vector<A> expected{
      A::UninstallAdditionalInstallers, A::RemoveFirewallRules,   A::CheckLockingProcesses,
      A::ShutdownLockingProcesses,      A::DeleteInstalledFiles,  A::DeleteResources,
      A::DeleteArchiveContents,         A::DeleteDirectories,     A::RemoveInstallerFolder,
      A::RemoveEmptyInstallerFolder,    A::RestartProcesses,      A::EndSession,
      A::ReportDeletionErrors,          A::RemoveStartMenuEntries, A::RemoveRegistries,
      A::UninstallFileAssociations,     A::DeleteUninstallKey};
  // Any reordering, insertion or removal in ROLLBACK_SEQUENCE fails here, so the order must be
  // changed deliberately.
  EXPECT_EQ(order, expected);
  // Everything up to the report needs the installation directory; the last
  // four run also without it.
  for (const auto& s : ROLLBACK_SEQUENCE) {
    const bool tail = s.action == A::RemoveStartMenuEntries || s.action == A::RemoveRegistries ||
                      s.action == A::UninstallFileAssociations || s.action == A::DeleteUninstallKey;
    EXPECT_EQ(s.needs_install_dir, !tail) << rollback_action_name(s.action);
  }
  // Only the session and the entry stop the rollback.
  for (const auto& s : ROLLBACK_SEQUENCE) {
    const bool stops = s.action == A::CheckLockingProcesses || s.action == A::ShutdownLockingProcesses ||
                       s.action == A::RestartProcesses || s.action == A::DeleteUninstallKey;
    // The session actions and DeleteUninstallKey stop the rollback; every other action must have a
    // different on_failure value.
    EXPECT_EQ(s.on_failure == RollbackFailure::Stops, stops) << rollback_action_name(s.action);
  }
}

}  // namespace
}  // namespace installer
