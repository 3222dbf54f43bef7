// The silent uninstall as a process on a fresh machine root: a run that stops
// half-way and its retry, and installations whose folders were given links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "defaults.hpp"
#include "install_config_file.hpp"
#include "platform/registry.hpp"
#include "product_registry.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "support/release_machine.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing::ChildResult;
using testing::Environment;
using testing::output_lines;
using testing::read_all;

class UninstallProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
    // The folders every machine has, so that a state taken before an install
    // compares with one taken after the uninstall.
    for (auto folder : {platform::KnownFolder::ProgramFilesX64, platform::KnownFolder::Windows,
                        platform::KnownFolder::ProgramData, platform::KnownFolder::CommonPrograms,
                        platform::KnownFolder::CommonStartup, platform::KnownFolder::PublicDesktop}) {
      ASSERT_TRUE(platform::known_folder(folder));
    }
    ASSERT_TRUE(platform::temp_path());
  }

  fs::path root() const { return machine_.root(); }
  fs::path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }

  // Runs the installer with a log file beside the root, so that the root
  // holds only what the installer did.
  ChildResult installer(std::vector<std::string> args, Environment extra = {}) {
    const fs::path log = machine_.scratch() / ("run-" + std::to_string(++runs_) + ".log");
    args.insert(args.begin(), {"--log-file", log.string()});
    Environment env = {{"INSTALLER_MACHINE_ROOT", root().string()},
                       {"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "C"}, {"LANG", "C"},
                       {"INSTALLER_FAULTS", ""},
                       {"INSTALLER_SHELL_OPENER", ""},
                       {"INSTALLER_DEMO_LOG", (machine_.scratch() / "demo.log").string()}};
    for (auto& [name, value] : extra) {
      auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (same != env.end()) same->second = value;
      else env.emplace_back(name, value);
    }
    return testing::run_child(INSTALLER_EXE, args, env);
  }

  bool entry_exists() const {
    return reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead).has_value();
  }

  // What the machine holds beyond a fresh machine's once the post-uninstall
  // script has removed the installation directory, leaving out what an
  // uninstall keeps by design.
  std::string left_after_uninstall(const std::string& before, const InstallConfig& config) {
    EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(install_dir()); }, std::chrono::seconds(30)));
    return testing::state_difference(before, testing::machine_state(root()), [&](const std::string& e) {
      return testing::kept_by_design(e, config, root());
    });
  }

  testing::FreshMachineRoot machine_;
  testing::HolderProcesses holders_;
  int runs_ = 0;
};

// An uninstall that stops after the file deletion (the holder of a program
// file is shut down, and starting it again fails), then a retry: the retry
// finds the record and finishes the uninstall, so nothing of the product is
// left, not only the entry.
TEST_F(UninstallProcess, ARetryAfterARunStoppedAfterTheFileDeletionFinishesTheUninstall) {
  const std::string before = testing::machine_state(root());
  const auto installed = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  ASSERT_FALSE(record->resources.empty());
  ASSERT_FALSE(record->file_type_associations.empty());

  ASSERT_NE(holders_.start(machine_.scratch() / "holder.exe", "hold " + (install_dir() / "pellora.exe").string() + "\n"),
            0u);
  const auto stopped = installer({"--silent", "-u"}, {{"INSTALLER_FAULTS", "restart_manager.restart=5"}});
  EXPECT_EQ(stopped.status, 1) << stopped.out;
  EXPECT_NE(stopped.out.find("Could not restart process(es)"), std::string::npos) << stopped.out;
  EXPECT_FALSE(fs::exists(install_dir() / "pellora.exe")) << "the run stopped after the file deletion";
  ASSERT_TRUE(entry_exists());

  const auto retried = installer({"--silent", "-u"});
  EXPECT_EQ(retried.status, 0) << retried.out;
  EXPECT_EQ(output_lines(retried.out).back(), " INFO Finished");
  EXPECT_EQ(retried.out.find("Error while reading installation configuration"), std::string::npos) << retried.out;
  EXPECT_FALSE(entry_exists());
  EXPECT_FALSE(reg::open_key(reg::Hive::LocalMachine, std::string(kLastInstalledPath), reg::kKeyRead));
  for (const Resource& resource : record->resources) {
    for (const auto& name : resource.files) {
      EXPECT_FALSE(fs::exists(join_name(resource.target_dir, name))) << name;
    }
  }
  EXPECT_EQ(left_after_uninstall(before, *record), "");
}

}  // namespace
}  // namespace installer
