// The patch run, the headless patch and the modification rollback on fresh
// machines with the demo release installed; failures come from platform faults
// and from real processes that hold product binaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install.hpp"
#include "install_config_builders.hpp"
#include "messages.hpp"
#include "patch.hpp"
#include "platform/faults.hpp"
#include "platform/system.hpp"
#include "product_registry.hpp"
#include "support/files.hpp"
#include "support/holder_processes.hpp"
#include "support/registry_seed.hpp"
#include "support/release_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::faults::ScopedFault;

// Log target shared by the patch run, the headless patch and the rollback; at_level and
// log.messages filter on it, so events of install and uninstall proper are left out of these
// checks.
constexpr std::string_view kPatch = "installer::patch";

// Keeps the messages of one target at exactly one level, in capture order; with no match the
// result is empty, which is what the no-error and warning checks compare against.
std::vector<std::string> at_level(const LogCapture& log, std::string_view target, LogLevel level) {
  std::vector<std::string> out;
  for (const auto& e : log.events()) {
    if (e.target == target && e.level == level) out.push_back(e.message);
  }
  return out;
}

// Counts exact matches only, so a deletion logged twice, or with other text, does not count as 1.
std::size_t count_of(const std::vector<std::string>& messages, std::string_view message) {
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

// Every helper reads paths, entries and state from the one machine_, so a test's installs,
// rollbacks and checks all act on the same release machine.
class PatchTest : public ::testing::Test {
 protected:
  // The release without the test archive, so that a full removal leaves
  // nothing behind.
  InstallConfig config() const {
    InstallConfig c = machine_.config();
    // Without archives the install directory holds only what the configuration lists, so a
    // rollback can remove the directory itself.
    c.archives.clear();
    return c;
  }
  void install(const InstallConfig& c) const {
    // An ASSERT inside a helper returns only from the helper, so a failed install is reported but
    // the calling test goes on.
    auto installed = install::run(c, false);
    ASSERT_TRUE(installed) << fmt_error(installed.error());
  }
  // The uninstall entry counts as present when its DisplayName value can be read.
  bool entry_exists() const { return machine_.uninstall_value("DisplayName").has_value(); }
  fs::path binary(const InstallConfig& c) const { return c.install_dir / "pellora.exe"; }
  // The links of the release's start-menu entries that exist.
  std::size_t links(const InstallConfig& c) const {
    std::size_t n = 0;
    // Entries whose link file is missing add nothing, so the count falls to 0 after shortcuts are
    // removed.
    for (const auto& entry : c.start_menu_entries) n += fs::exists(entry.link_name) ? 1 : 0;
    return n;
  }

  // The platform calls of a rollback of `c` just installed, in order; `c` is
  // installed again afterwards.
  std::vector<std::string> recorded_rollback(const InstallConfig& c) const {
    install(c);
    std::vector<std::string> calls;
    {
      // The recording lives only in this block, so the reinstall that follows does not add calls
      // to the list.
      platform::faults::CallRecording recording;
      // Old and new configuration are the same here, which matches the rollbacks that later replay
      // this sequence with a fault.
      auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
      EXPECT_TRUE(result) << fmt_error(result.error());
      calls = recording.calls();
    }
    // Reinstalling lets the caller run the same rollback again on an installation equal to the
    // recorded one.
    install(c);
    return calls;
  }

  testing::ReleaseMachine machine_;
};

// How many calls of `name` come before the last call of `before`.
int calls_before_last(const std::vector<std::string>& calls, std::string_view name, std::string_view before) {
  // Searching from the end finds the last call of `before`; if there is none the EXPECT fails the
  // test.
  const auto last = std::find(calls.rbegin(), calls.rend(), before);
  EXPECT_NE(last, calls.rend()) << before;
  // last.base() - 1 is the forward iterator at that last call, so only calls strictly before it
  // are counted; for {rd, end, rd, end} with name rd and before end this gives 1.
  return static_cast<int>(std::count(calls.begin(), last.base() - 1, name));
}

// ---------------------------------------------------------------- run_patch

TEST_F(PatchTest, PatchesInPlace) {
  const InstallConfig c = config();
  install(c);
  // A file that no configuration lists must survive both the uninstall and the install step.
  std::ofstream(c.install_dir / "user.txt") << "mine";
  // Removing the binary shows that the install step writes it again.
  fs::remove(binary(c));
  LogCapture log;
  auto result = run_patch(clone_install_config(c), clone_install_config(c), false);
  ASSERT_TRUE(result) << fmt_error(result.error());
  // The successful result is the list of installer warnings, empty here.
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(log.messages(kPatch),
            (std::vector<std::string>{"Uninstalling old configuration", "Installing new configuration"}));
  EXPECT_TRUE(fs::exists(binary(c)));
  EXPECT_TRUE(fs::exists(c.install_dir / "install_config.json"));
  EXPECT_EQ(testing::read_all(c.install_dir / "user.txt"), "mine");
  EXPECT_TRUE(entry_exists());
  // With the archives cleared from the configuration, no archive copy is logged during the patch.
  EXPECT_FALSE(log.contains("Copying archives to install dir"));
}

TEST_F(PatchTest, AnOldInstallerOfAnotherNameGoesFirst) {
  const InstallConfig c = config();
  install(c);
  InstallConfig old = clone_install_config(c);
  // A different installer name in the old configuration makes the patch delete the old installer
  // copy.
  old.installer_name = "pellora2025.2.exe";
  const fs::path old_copy = c.install_dir / "installer" / "pellora2025.2.exe";
  // The delete step is logged whether or not the old copy exists, and a missing copy does not fail
  // the run.
  for (const bool present : {true, false}) {
    // Only the first pass writes the copy; the second starts with it already deleted.
    if (present) std::ofstream(old_copy) << "old";
    LogCapture log;
    auto result = run_patch(clone_install_config(c), clone_install_config(old), false);
    ASSERT_TRUE(result) << fmt_error(result.error());
    EXPECT_EQ(log.messages(kPatch),
              (std::vector<std::string>{"Uninstalling old configuration", "Deleting old installer",
                                        "Installing new configuration"}))
        << present;
    EXPECT_FALSE(fs::exists(old_copy));
  }
}

TEST_F(PatchTest, FailedStepsWithAndWithoutIgnoringErrors) {
  struct Case {
    std::string name;
    std::string fault;  // an operation only that step uses
    std::int32_t code;
    bool ignore_errors;
    bool succeeds;
    std::vector<std::string> patch_log;  // the run's own events
  };
  const std::string rm_error = "Problem with restart manager: ";
  // An ignored uninstall failure is logged and the install still runs, while an install-step
  // failure fails the run even when ignored, and its error event comes after the install message.
  const Case cases[] = {
      {"uninstall step", "restart_manager.start_session", 5, false, false,
       {"Uninstalling old configuration"}},
      {"uninstall step, ignored", "restart_manager.start_session", 5, true, true,
       {"Uninstalling old configuration", "<error>", "Installing new configuration"}},
      {"install step", "firewall.add", static_cast<std::int32_t>(0x80070005), false, false,
       {"Uninstalling old configuration", "Installing new configuration"}},
      {"install step, ignored", "firewall.add", static_cast<std::int32_t>(0x80070005), true, false,
       {"Uninstalling old configuration", "Installing new configuration", "<error>"}},
  };
  const InstallConfig c = config();
  install(c);
  for (const Case& k : cases) {
    // The error is copied out so it can be compared with the log while the capture is still open.
    std::optional<Error> error;
    std::vector<std::string> messages;
    {
      // The fault holds only inside this block, so the reinstall after it runs without the fault.
      ScopedFault fault(k.fault, k.code);
      LogCapture log;
      auto result = run_patch(clone_install_config(c), clone_install_config(c), k.ignore_errors);
      EXPECT_EQ(result.has_value(), k.succeeds) << k.name;
      if (!result) error = result.error();
      messages = log.messages(kPatch);
      const auto errors = at_level(log, kPatch, LogLevel::Error);
      if (k.ignore_errors) {
        // With errors ignored exactly one error event is logged, for both the passed-over and the
        // returned failure.
        ASSERT_EQ(errors.size(), 1u) << k.name;
        // The failure that was passed over or returned is logged as it stands.
        for (auto& m : messages) {
          // The placeholder marks where the error sits among the run's events without spelling its
          // text in the table.
          if (m == errors[0]) m = "<error>";
        }
        // Only a failed run has an error to compare; the ignored uninstall failure is checked
        // through the log alone.
        if (error) {
          EXPECT_EQ(errors[0], fmt_error(*error)) << k.name;
        }
      } else {
        EXPECT_TRUE(errors.empty()) << k.name;
      }
      EXPECT_EQ(messages, k.patch_log) << k.name;
      // Without the install step nothing of the new configuration is there.
      if (k.name == "uninstall step") {
        EXPECT_FALSE(log.contains("Starting installation")) << k.name;
      }
    }
    // Every case leaves an installation that the next one can patch again.
    install(c);
  }
}

TEST_F(PatchTest, WarningsOfTheInstallStepInOrder) {
  const InstallConfig c = config();
  install(c);
  // The demo release's helpers exit with these codes, giving message 102 as the first warning and
  // the failed runtime command as the second.
  testing::ScopedEnv reporting("INSTALLER_DEMO_REPORTING_EXIT_CODE", "2");
  testing::ScopedEnv runtime("INSTALLER_DEMO_DESKTOP_RUNTIME_EXIT_CODE", "3010");
  const std::vector<InstallerWarning> expected = {
      {std::string(message_text(102, Language::EN)), 0},
      {"The following command could not be executed successfully: "
       "windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 Error code: 3010",
       1}};
  auto result = run_patch(clone_install_config(c), clone_install_config(c), false);
  ASSERT_TRUE(result) << fmt_error(result.error());
  // The warnings come back in the order the install step raised them.
  EXPECT_EQ(*result, expected);

  // The headless patch logs each of them.
  LogCapture log;
  // The headless patch takes the agreement flag first; with true it runs and logs each warning at
  // Warn under the patch target, in the same order.
  auto silent = silent_patch(true, clone_install_config(c), machine_.root() / "patch.log");
  ASSERT_TRUE(silent) << fmt_error(silent.error());
  EXPECT_EQ(at_level(log, kPatch, LogLevel::Warn),
            (std::vector<std::string>{expected[0].text, expected[1].text}));
}

TEST_F(PatchTest, AnEmptyOldConfigurationStillRunsTheUninstallStep) {
  const InstallConfig c = config();
  // An empty configuration with the same directory and log file stands for the old one.
  InstallConfig empty = new_install_config(c.install_dir, c.log_file, Language::EN, false);
  LogCapture log;
  // Nothing was installed on this machine before the patch, yet the run succeeds.
  auto result = run_patch(clone_install_config(c), std::move(empty), false);
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_EQ(log.messages(kPatch),
            (std::vector<std::string>{"Uninstalling old configuration", "Installing new configuration"}));
  // The uninstall step starts even though the old configuration lists nothing.
  EXPECT_TRUE(log.contains("Starting uninstallation"));
  EXPECT_TRUE(fs::exists(binary(c)));
  EXPECT_TRUE(entry_exists());
}

// ------------------------------------------------------------- silent_patch

TEST_F(PatchTest, SilentPatchWithoutTheAgreementTouchesNothing) {
  const InstallConfig c = config();
  install(c);
  // A full snapshot of the machine, compared after the call to prove nothing changed.
  const std::string before = machine_.state();
  // Without the agreement the headless patch returns its error before it modifies anything.
  auto result = silent_patch(false, clone_install_config(c), machine_.root() / "patch.log");
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_error(result.error()), "Missing term and condition for silent installer");
  EXPECT_EQ(machine_.state(), before);
}

TEST_F(PatchTest, ServicePackConfigurationKeepsWhatWasInstalled) {
  // A directory and language other than the release defaults show that both are taken from the
  // installed configuration.
  InstallConfig installed = new_install_config(machine_.root() / "Elsewhere" / "Pellora", "old.log",
                                               Language::DE, false);
  installed.products = {Product::Pellora};
  installed.user_inputs = {{"port", "8080", false}};
  installed.pre_install_runs.push_back({});
  installed.files = {"stale.dll"};
  // The built configuration keeps directory, language, products and user inputs, takes the new log
  // file name, and gets everything else from apply_build_config; listed files and pre-install runs
  // of the installed one are dropped.
  const InstallConfig built = service_pack_config(installed, "new.log");
  InstallConfig expected = new_install_config(installed.install_dir, "new.log", Language::DE, false);
  expected.products = {Product::Pellora};
  expected.user_inputs = installed.user_inputs;
  expected = apply_build_config(std::move(expected));
  EXPECT_EQ(built, expected);
  // Checked on its own so that an empty pre-install list is required outright, not only through
  // equality with expected.
  EXPECT_TRUE(built.pre_install_runs.empty());
}

TEST_F(PatchTest, SilentModifyOnlyWarns) {
  const InstallConfig c = config();
  install(c);
  const std::string before = machine_.state();
  LogCapture log;
  // The call succeeds although it performs nothing.
  ASSERT_TRUE(silent_modify());
  EXPECT_EQ(at_level(log, "installer::gui::modify", LogLevel::Warn),
            std::vector<std::string>{
                "Silent repair or modify is not supported. Please execute uninstall and re-install"});
  // The single warning is the only event of the whole capture, not just of the modify target.
  EXPECT_EQ(log.events().size(), 1u);
  EXPECT_EQ(machine_.state(), before);
}

// ---------------------------------------------------- rollback_modification

TEST_F(PatchTest, RollbackRemovesBothConfigurations) {
  const InstallConfig old = config();
  install(old);
  // The new configuration lists one file more; both list the others.
  InstallConfig fresh = clone_install_config(old);
  // The extra file is listed only in the new configuration and exists on disk, so the rollback
  // must remove the union of both file lists.
  fresh.files.push_back("patch-only.dll");
  std::ofstream(old.install_dir / "patch-only.dll") << "new";
  LogCapture log;
  auto result = rollback_modification(clone_install_config(fresh), clone_install_config(old));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  const auto removed = log.messages("installer::uninstall");
  for (const auto& name : {old.files.front(), std::string("patch-only.dll"), std::string("install_config.json")}) {
    // Files listed in both configurations are deleted once, not once per configuration.
    EXPECT_EQ(count_of(removed, "Deleting file: " + name), 1u) << name;
  }
  EXPECT_EQ(count_of(removed, "Deleting file: pellora2026.1.exe"), 1u);
  // The only patch-level event is the directory cleaning; the deletions are logged by the
  // uninstall target.
  EXPECT_EQ(log.messages(kPatch), std::vector<std::string>{"Cleaning install directory"});
  // With every listed file gone the install directory itself is removed.
  EXPECT_FALSE(fs::exists(old.install_dir));
  EXPECT_FALSE(entry_exists());
  EXPECT_EQ(links(old), 0u);
}

TEST_F(PatchTest, RollbackStopsWhenExplorerHoldsABinary) {
  const InstallConfig c = config();
  install(c);
  testing::HolderProcesses holders;
  // The holder is started under the explorer name and told to keep the binary open; a start result
  // of 0 fails the test.
  ASSERT_NE(holders.start(machine_.media() / "explorer.exe", "hold " + binary(c).string() + "\n"), 0u);
  const std::size_t shortcuts = links(c);
  ASSERT_GT(shortcuts, 0u);
  auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
  ASSERT_FALSE(result);
  // An explorer process holding a file stops the rollback with its own error kind.
  EXPECT_TRUE(result.error().is<Error::WindowsExplorer>()) << fmt_error(result.error());
  // Files, the saved configuration, the shortcuts, the last-installed-path key and the uninstall
  // entry all remain, so this check comes before any removal.
  for (const auto& name : c.files) EXPECT_TRUE(fs::exists(join_name(c.install_dir, name))) << name;
  EXPECT_TRUE(fs::exists(c.install_dir / "install_config.json"));
  EXPECT_EQ(links(c), shortcuts);
  EXPECT_TRUE(testing::key_exists(reg::Hive::LocalMachine, kLastInstalledPath));
  EXPECT_TRUE(entry_exists());
}

TEST_F(PatchTest, ARestartFailureWinsOverCollectedFailures) {
  const InstallConfig c = config();
  install(c);
  testing::HolderProcesses holders;
  // A holder of another name is handed to the restart manager, which is then made to fail on
  // restart.
  ASSERT_NE(holders.start(machine_.media() / "holder.exe", "hold " + binary(c).string() + "\n"), 0u);
  ScopedFault no_restart("restart_manager.restart", 5);
  // One file deletion fails as well, giving a collected failure that the restart error must
  // outrank.
  ScopedFault one_file("fs.remove_file", 13, 1);
  LogCapture log;
  auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::RestartManager>()) << fmt_error(result.error());
  // The holder was shut down before the restart failed.
  EXPECT_TRUE(log.contains("RestartManager shutting down process(es)"));
  EXPECT_TRUE(entry_exists());
}

TEST_F(PatchTest, TheNewDirectoryStaysWhenItKeepsAFile) {
  const InstallConfig c = config();
  install(c);
  std::ofstream(c.install_dir / "user.txt") << "mine";
  auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
  ASSERT_TRUE(result) << fmt_error(result.error());
  std::vector<std::string> left;
  // Everything left under the directory, at any depth, by file name.
  for (const auto& e : fs::recursive_directory_iterator(c.install_dir)) left.push_back(e.path().filename());
  // Only the unlisted user file remains, which is why the directory stays.
  EXPECT_EQ(left, std::vector<std::string>{"user.txt"});
  EXPECT_FALSE(entry_exists());
}

TEST_F(PatchTest, DeletionFailuresComeBackTogetherInOrder) {
  const InstallConfig c = config();
  // An empty new directory that cannot be removed.
  {
    // The recorded sequence gives the number of directory removals made before the last
    // restart-manager session ends, so the fault is placed on the first removal after it.
    const auto calls = recorded_rollback(c);
    ScopedFault busy("fs.remove_directory", 16, 1,
                     calls_before_last(calls, "fs.remove_directory", "restart_manager.end_session"));
    LogCapture log;
    auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
    ASSERT_FALSE(result);
    const auto* errors = result.error().get<Error::PathDeletionErrors>();
    ASSERT_NE(errors, nullptr) << fmt_error(result.error());
    // The returned text; the log carries it again behind the install-directory prefix.
    const std::string text =
        "Error while deleting directory " + c.install_dir.string() + ": Device or resource busy (os error 16)";
    EXPECT_EQ(errors->errors, std::vector<std::string>{text});
    EXPECT_EQ(at_level(log, kPatch, LogLevel::Error),
              std::vector<std::string>{"Could not delete install directory: " + text});
    // The directory stays, but the uninstall entry is still removed.
    EXPECT_TRUE(fs::exists(c.install_dir));
    EXPECT_FALSE(entry_exists());
  }
  // Two files that cannot be deleted: their texts in deletion order.
  install(c);
  std::vector<std::string> names = c.files;
  names.emplace_back("install_config.json");
  // Sorted, because the expected failures are the first two names in this order, so files are
  // deleted in sorted order.
  std::sort(names.begin(), names.end());
  // The first two file removals fail and both texts come back in one error, in that order.
  ScopedFault denied("fs.remove_file", 13, 2);
  auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
  ASSERT_FALSE(result);
  const auto* errors = result.error().get<Error::PathDeletionErrors>();
  ASSERT_NE(errors, nullptr) << fmt_error(result.error());
  ASSERT_EQ(errors->errors.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(errors->errors[i], "Could not delete " + join_name(c.install_dir, names[i]).string() +
                                     ": Permission denied (os error 13)");
  }
  EXPECT_FALSE(entry_exists());
}

TEST_F(PatchTest, AnEntryThatCannotBeDeletedWinsOverCollectedFailures) {
  const InstallConfig c = config();
  const auto calls = recorded_rollback(c);
  ScopedFault denied("registry.delete_tree", 5, 1,
                     static_cast<int>(std::count(calls.begin(), calls.end(), "registry.delete_tree")) - 1);
  ScopedFault one_file("fs.remove_file", 13, 1);
  auto result = rollback_modification(clone_install_config(c), clone_install_config(c));
  ASSERT_FALSE(result);
  // The registry failure is returned as it stands instead of the collected file failure.
  EXPECT_EQ(fmt_error(result.error()), "IO Error: Access is denied. (os error 5)");
  EXPECT_TRUE(entry_exists());
}

TEST_F(PatchTest, RegistryOfTheNewConfigurationStaysShortcutsOfBothGo) {
  const InstallConfig old = config();
  InstallConfig fresh = clone_install_config(old);
  const std::string only_new = "SOFTWARE\\Quindle\\PelloraPatchOnly";
  // A key that only the new configuration writes; the rollback must leave it.
  fresh.registries.push_back({std::nullopt, only_new, {}, {{"Mode", "patch", ValueType::String}}, std::nullopt, {}});
  // A link in its own start-menu folder, added only by the new configuration.
  const fs::path extra_link =
      *platform::known_folder(platform::KnownFolder::CommonPrograms) / "Pellora Extras" / "Extra.lnk";
  fresh.start_menu_entries.push_back({binary(old), {}, extra_link, {}, std::nullopt});
  install(fresh);
  ASSERT_TRUE(testing::key_exists(reg::Hive::LocalMachine, only_new));
  ASSERT_TRUE(fs::exists(extra_link));
  ASSERT_GT(links(old), 0u);
  auto result = rollback_modification(clone_install_config(fresh), clone_install_config(old));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(testing::key_exists(reg::Hive::LocalMachine, only_new));
  // The old configuration's own values are gone.
  std::size_t checked = 0;
  for (const Registry& row : old.registries) {
    // Rows kept at uninstall or written to the user hive are not expected to be removed, so they
    // are skipped.
    if (has_flag(row.flags, Flag::SkipUninstall) || has_flag(row.flags, Flag::UserRegistry)) continue;
    for (const RegistryValue& value : row.values) {
      // Only string values are checked through text_of.
      if (value.value_type != ValueType::String) continue;
      EXPECT_EQ(testing::text_of(reg::Hive::LocalMachine, row.path, value.key), "<missing>")
          << row.path << " " << value.key;
      ++checked;
    }
  }
  // At least one value must have been checked, so an empty loop cannot pass.
  EXPECT_GT(checked, 0u);
  // The new configuration's link is removed together with its folder.
  EXPECT_FALSE(fs::exists(extra_link.parent_path()));
  EXPECT_EQ(links(old), 0u);
}

}  // namespace
}  // namespace installer
