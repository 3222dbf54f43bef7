// The uninstall runs on an installation made by the install run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "action.hpp"
#include "base/log.hpp"
#include "install.hpp"
#include "install_config_file.hpp"
#include "platform/faults.hpp"
#include "support/files.hpp"
#include "support/release_machine.hpp"
#include "uninstall.hpp"
#include "uninstall_key.hpp"
#include "defaults.hpp"
#include "support/holder_processes.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

class UninstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = machine_.config();
    auto installed = install_with_rollback(clone_install_config(config_));
    ASSERT_TRUE(installed) << fmt_error(installed.error());
  }
  testing::ReleaseMachine machine_;
  InstallConfig config_;
};

TEST_F(UninstallRun, AFileReplacedByAFolderIsOneWarningAndTheEntryGoes) {
  const std::string file = config_.files.back();
  const fs::path path = join_name(config_.install_dir, file);
  fs::remove(path);
  fs::create_directories(path);
  std::ofstream(path / "kept.txt") << "x";
  auto result = run_uninstall(clone_install_config(config_), true);
  ASSERT_TRUE(result) << fmt_error(result.error());
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].kind, 0);
  EXPECT_EQ((*result)[0].text, "Could not delete " + path.string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(machine_.uninstall_value("DisplayName"));
  EXPECT_FALSE(fs::exists(config_.install_dir / "install_config.json"));
  EXPECT_TRUE(fs::exists(config_.install_dir / "installer" / "pellora2026.1.exe")) << "the script removes it";
}

TEST_F(UninstallRun, WithoutRemovingTheInstallerTheEntryStaysAndFailuresAreDropped) {
  const fs::path path = join_name(config_.install_dir, config_.files.back());
  fs::remove(path);
  fs::create_directories(path / "sub");
  auto result = run_uninstall(clone_install_config(config_), false);
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(machine_.uninstall_value("DisplayName"));
  // A patch's removal: the record stays for the install step to replace.
  EXPECT_TRUE(fs::exists(config_.install_dir / "install_config.json"));
}

TEST_F(UninstallRun, AMissingEntryFailsAfterEverythingElseAndStartsNoScript) {
  ASSERT_TRUE(delete_uninstall_key(kReleaseName));
  auto result = silent_uninstall(clone_install_config(config_));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Io>()) << fmt_error(result.error());
  EXPECT_FALSE(fs::exists(config_.install_dir / "install_config.json"));
  EXPECT_FALSE(fs::exists(machine_.root() / "Platform" / "ShellExecute.log")) << "no script was started";
}

TEST_F(UninstallRun, AFailingUninstallerStopsBeforeTheFirewallRules) {
  InstallConfig config = clone_install_config(config_);
  AdditionalInstaller failing;
  failing.name = "failing";
  failing.target = (machine_.media() / "failing.exe").string();
  // A program that exits with 1603 when asked to uninstall.
  testing::plant_scripted_program(machine_.media() / "failing.exe", "exit 1603\n");
  config.additional_installers = {failing};
  LogCapture log;
  auto result = run_uninstall(std::move(config), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::UnexpectedReturnCode>()) << fmt_error(result.error());
  EXPECT_FALSE(log.contains("Removing firewall rules"));
  EXPECT_NE(testing::machine_state(machine_.root()).find("Pellora 2026.1 Remote"), std::string::npos);
  EXPECT_TRUE(fs::exists(config_.install_dir / "install_config.json"));
}

TEST_F(UninstallRun, RemovingFilesThatAreGoneSucceedsWithoutMissingFileEvents) {
  ASSERT_TRUE(run_uninstall(clone_install_config(config_), true));
  LogCapture log;
  auto result = remove_installed_files(clone_install_config(config_));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find("Deleting file: "), std::string::npos) << m;
  }
}

TEST_F(UninstallRun, AFailedRestartDropsTheErrorsAndKeepsTheShortcuts) {
  testing::HolderProcesses holders;
  ASSERT_NE(holders.start(config_.install_dir / "pellora.exe", ""), 0u);
  platform::faults::ScopedFault restart("restart_manager.restart", 5, 1);
  const std::string before = testing::machine_state(machine_.root());
  LogCapture log;
  auto result = run_uninstall(clone_install_config(config_), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::RestartManager>()) << fmt_error(result.error());
  EXPECT_TRUE(machine_.uninstall_value("DisplayName"));
  EXPECT_FALSE(log.contains("Remove installer from windows registry"));
  ASSERT_FALSE(config_.start_menu_entries.empty());
  EXPECT_TRUE(fs::exists(config_.start_menu_entries.front().link_name)) << "shortcuts stay";
}

TEST_F(UninstallRun, WithEmptyListsTheSessionCoversTheRecordAlone) {
  InstallConfig config = clone_install_config(config_);
  config.files.clear();
  config.resources.clear();
  config.archives.clear();
  config.directories.clear();
  testing::HolderProcesses holders;
  ASSERT_NE(holders.start(config.install_dir / "holder.exe", "hold install_config.json\n"), 0u);
  // The holder is listed only when the record is in the session: then the
  // shutdown is asked for, and fails here.
  platform::faults::ScopedFault shutdown("restart_manager.shutdown", 5, 1);
  auto result = run_uninstall(std::move(config), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::RestartManager>()) << fmt_error(result.error());
  EXPECT_TRUE(fs::exists(config_.install_dir / "install_config.json"));
}

TEST_F(UninstallRun, ARoundTripLeavesTheMachineAsBeforeButTheKeptItems) {
  // Set up in SetUp: the installation. The state before it is a fresh machine's.
  testing::ReleaseMachine fresh;
  const std::string before = fresh.state();
  const InstallConfig config = fresh.config();
  ASSERT_TRUE(install_with_rollback(clone_install_config(config)));
  ASSERT_TRUE(silent_uninstall(clone_install_config(config)));
  // The script removes the installation directory, its emptied parent and
  // its own folder.
  EXPECT_TRUE(testing::wait_until(
      [&] { return !fs::exists(config.install_dir.parent_path()) && testing::no_private_temporary_folder(); },
      std::chrono::seconds(15)));
  EXPECT_EQ(testing::state_difference(before, fresh.state(),
                                      [&](const std::string& e) {
                                        return testing::kept_by_design(e, config, fresh.root());
                                      }),
            "");
}

// An uninstall, as a run of its own, that could not delete the record (a
// warning) and removed the entry: its clean-up script starts and takes the
// installer copy and the emptied installer folder, though the record it leaves
// still reads back; the folder with the record stays.
TEST(UninstallRecordLeft, TheScriptStillTakesTheInstallerCopy) {
  // The record's deletion is the uninstall's last file deletion before the
  // entry's: counted on a machine of its own.
  int deletions_before_the_record = 0;
  {
    testing::ReleaseMachine twin;
    ASSERT_TRUE(install_with_rollback(clone_install_config(twin.config())));
    platform::faults::CallRecording recording;
    ASSERT_TRUE(run_uninstall(clone_install_config(twin.config()), true));
    const std::vector<std::string> calls = recording.calls();
    const auto entry = std::find(calls.rbegin(), calls.rend(), "registry.delete_tree");
    ASSERT_NE(entry, calls.rend());
    deletions_before_the_record =
        static_cast<int>(std::count(calls.begin(), entry.base() - 1, "fs.remove_file")) - 1;
    ASSERT_GE(deletions_before_the_record, 0);
  }
  testing::ReleaseMachine machine;
  const InstallConfig config = machine.config();
  ASSERT_TRUE(install_with_rollback(clone_install_config(config)));
  // The removal is another run: it finds the record as it chooses its mode.
  forget_own_install_configs();
  Action action = choose_action(true, true);
  const auto* uninstall = action.get<Action::Uninstall>();
  ASSERT_NE(uninstall, nullptr) << action_name(action);
  LogCapture log(LogLevel::Warn);
  {
    platform::faults::ScopedFault denied("fs.remove_file", 13, 1, deletions_before_the_record);
    ASSERT_TRUE(silent_uninstall(clone_install_config(uninstall->config)));
  }
  const fs::path record = config.install_dir / "install_config.json";
  std::vector<std::string> warnings;
  for (const LogEvent& e : log.events()) {
    if (e.level == LogLevel::Warn) warnings.push_back(e.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"Could not delete " + record.string() +
                                               ": Permission denied (os error 13)"});
  EXPECT_FALSE(machine.uninstall_value("DisplayName"));
  EXPECT_TRUE(testing::wait_until(
      [&] { return !fs::exists(config.install_dir / "installer") && testing::no_private_temporary_folder(); },
      std::chrono::minutes(1)));
  EXPECT_TRUE(read_install_config(config.install_dir).has_value()) << "the record stays";
}

}  // namespace
}  // namespace installer
