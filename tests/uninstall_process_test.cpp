// The silent uninstall as a process on a fresh machine root: a run that stops
// half-way and its retry, and installations whose folders were given links.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "install_config_file.hpp"
#include "platform/process_faults.hpp"
#include "post_uninstall.hpp"
#include "platform/registry.hpp"
#include "product_registry.hpp"
#include "registry_values.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/gated_program.hpp"
#include "support/holder_processes.hpp"
#include "support/registry_seed.hpp"
#include "support/release_machine.hpp"
#include "support/scripted_program.hpp"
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
  ChildResult installer(std::vector<std::string> args, Environment extra = {},
                        const fs::path& program = INSTALLER_EXE) {
    return start_installer(std::move(args), std::move(extra), program)->wait();
  }

  // The same, started: the caller waits for it. Its log file is last_log().
  std::unique_ptr<testing::Child> start_installer(std::vector<std::string> args, Environment extra = {},
                                                  const fs::path& program = INSTALLER_EXE) {
    const fs::path log = last_log(++runs_);
    args.insert(args.begin(), {"--log-file", log.string()});
    return std::make_unique<testing::Child>(program, args, environment(std::move(extra)));
  }

  // The environment of an installer run on this machine root, with `extra`.
  Environment environment(Environment extra = {}) const {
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
    return env;
  }

  fs::path last_log(int run = 0) const {
    return machine_.scratch() / ("run-" + std::to_string(run == 0 ? runs_ : run) + ".log");
  }

  bool entry_exists() const {
    return reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead).has_value();
  }

  // What the machine holds beyond a fresh machine's once the post-uninstall
  // script has removed the installation directory and its own folder, leaving
  // out what an uninstall keeps by design.
  std::string left_after_uninstall(const std::string& before, const InstallConfig& config) {
    EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(install_dir()) && script_folders().empty(); },
                                    std::chrono::seconds(30)));
    return testing::state_difference(before, testing::machine_state(root()), [&](const std::string& e) {
      return testing::kept_by_design(e, config, root());
    });
  }

  // The folders that post-uninstall scripts were written into.
  std::vector<fs::path> script_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(*platform::temp_path())) {
      if (e.path().filename().string().starts_with("pellora-2026.1.0.")) out.push_back(e.path());
    }
    return out;
  }

  // Waits until every post-uninstall script has ended: each removes its
  // folder last, just after its file.
  bool scripts_ended() const {
    return testing::wait_until([&] { return script_folders().empty(); }, std::chrono::seconds(60));
  }

  // After a run that started the post-uninstall script, an install into the
  // same folder at once; once the script has ended, the new installation is
  // whole: its entry names an installer copy that exists, and every file of
  // its record is there. The script's own folder is gone too.
  void expect_an_install_at_once_is_kept() {
    const auto installed = installer({"--silent", "--accept-eula", "y"});
    ASSERT_EQ(installed.status, 0) << installed.out;
    ASSERT_TRUE(scripts_ended());
    auto entry = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
    ASSERT_TRUE(entry);
    const auto uninstall = read_text_value(*entry, "UninstallString");
    ASSERT_TRUE(uninstall);
    const fs::path copy = install_dir() / "installer" / std::string(kInstallerFileName);
    EXPECT_EQ(*uninstall, "\"" + copy.string() + "\" -u");
    ASSERT_TRUE(fs::is_regular_file(copy)) << "the entry names " << *uninstall;
    auto record = read_install_config(install_dir());
    ASSERT_TRUE(record);
    for (const auto& name : record->files) EXPECT_TRUE(fs::exists(join_name(install_dir(), name))) << name;
    EXPECT_EQ(script_folders(), std::vector<fs::path>{});
    // The new installation uninstalls through its copy.
    const auto u = installer({"--silent", "-u"}, {}, copy);
    EXPECT_EQ(u.status, 0) << u.out;
    EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(install_dir()); }, std::chrono::seconds(60)));
    ASSERT_TRUE(scripts_ended());
    EXPECT_EQ(script_folders(), std::vector<fs::path>{});
  }

  // The calls a run asks (platform/process_faults.hpp), from a run that ends well.
  std::vector<std::string> recorded_calls(std::vector<std::string> args, const fs::path& program = INSTALLER_EXE) {
    const fs::path record = machine_.scratch() / ("calls-" + std::to_string(runs_ + 1) + ".txt");
    const auto r = installer(std::move(args), {{std::string(platform::faults::kCallRecordVariable), record.string()}},
                             program);
    EXPECT_EQ(r.status, 0) << r.out;
    return output_lines(read_all(record));
  }

  // The position (counted from 1) of the last call named `name`; 0 when none.
  static std::size_t last_call(const std::vector<std::string>& calls, std::string_view name) {
    for (std::size_t i = calls.size(); i > 0; --i) {
      if (calls[i - 1] == name) return i;
    }
    return 0;
  }

  // A run that dies by SIGKILL at its `at`-th call, before that call acts.
  ChildResult killed_at(std::vector<std::string> args, std::size_t at, const fs::path& program = INSTALLER_EXE) {
    return installer(std::move(args), {{std::string(platform::faults::kKillAtVariable), std::to_string(at)}}, program);
  }

  std::vector<std::string> installer_folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir() / "installer")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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

// A program folder of the installation replaced by a link to a folder
// elsewhere that holds a file of the same name: the uninstall never deletes
// through the link; each file below it is a warning, and the run ends as a
// run with warnings does.
TEST_F(UninstallProcess, AProgramFolderReplacedByALinkIsNotFollowed) {
  const auto installed = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  const fs::path elsewhere = machine_.scratch() / "elsewhere";
  testing::write_file(elsewhere / "qwebp.dll", "not the installer's");
  fs::remove_all(install_dir() / "imageformats");
  fs::create_directory_symlink(elsewhere, install_dir() / "imageformats");

  const auto u = installer({"--silent", "-u"});
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_EQ(read_all(elsewhere / "qwebp.dll"), "not the installer's");
  const std::vector<std::string> lines = output_lines(u.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR Could not delete file imageformats/qwebp.dll: Could not delete " +
                          (install_dir() / "imageformats" / "qwebp.dll").string() +
                          ": Too many levels of symbolic links (os error 40)"),
            lines.end())
      << u.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " WARN Could not delete " + (install_dir() / "imageformats" / "qwebp.dll").string() +
                          ": Too many levels of symbolic links (os error 40)"),
            lines.end())
      << u.out;
  EXPECT_EQ(lines.back(), " INFO Finished");
  EXPECT_FALSE(entry_exists());
  EXPECT_FALSE(fs::exists(install_dir() / "pellora.exe"));
}

// An uninstall entry forged by someone who owns a folder: its record names
// that folder as the installation and a file below a link to another user's
// folder. The elevated uninstall leaves that user's file.
TEST_F(UninstallProcess, AForgedEntryCannotDeleteThroughALink) {
  const fs::path victim = machine_.scratch() / "victim";
  testing::write_file(victim / "secret.conf", "the victim's");
  const fs::path forged = machine_.scratch() / "attacker";
  fs::create_directories(forged);
  fs::create_directory_symlink(victim, forged / "lnk");
  InstallConfig record = apply_build_config(new_install_config(forged, forged / "install.log", Language::EN, false));
  record.files = {"lnk/secret.conf"};
  record.additional_installers.clear();
  record.firewall_entries.clear();
  record.resources.clear();
  record.archives.clear();
  record.directories.clear();
  ASSERT_TRUE(write_install_config_json(forged, record));
  const std::string entry = uninstall_entry_path(kReleaseName);
  testing::seed_text(reg::Hive::LocalMachine, entry, "DisplayName", kReleaseName);
  testing::seed_text(reg::Hive::LocalMachine, entry, "InstallLocation", forged.string());
  testing::seed_u32(reg::Hive::LocalMachine, entry, "Patch", 0);

  const auto u = installer({"--silent", "-u"});
  EXPECT_NE(u.out.find("Starting uninstallation"), std::string::npos) << u.out;
  EXPECT_EQ(read_all(victim / "secret.conf"), "the victim's") << u.out;
  EXPECT_NE(u.out.find(" WARN Could not delete " + (forged / "lnk" / "secret.conf").string() +
                       ": Too many levels of symbolic links (os error 40)"),
            std::string::npos)
      << u.out;
  EXPECT_TRUE(fs::is_symlink(forged / "lnk"));
}


// Uninstall and install again at once: the uninstall's script removes only the
// copy it was started for, never the new installation's.
TEST_F(UninstallProcess, AnInstallRightAfterAnUninstallKeepsItsInstallerCopy) {
  const auto installed = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  const auto u = installer({"--silent", "-u"});
  ASSERT_EQ(u.status, 0) << u.out;
  expect_an_install_at_once_is_kept();
}

// A failed install (its last additional installer fails) starts the script
// for its rolled-back folder; an install at once into the same folder keeps
// its copy.
TEST_F(UninstallProcess, AnInstallRightAfterAFailedInstallKeepsItsInstallerCopy) {
  const auto failed = installer({"--silent", "--accept-eula", "y"}, {{"INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE", "1"}});
  ASSERT_EQ(failed.status, 1) << failed.out;
  ASSERT_FALSE(entry_exists());
  expect_an_install_at_once_is_kept();
}

// An uninstall through another name of the machine root (a link to it), then
// an install at once through its real name: the install tells the script that
// runs by its file, not by the spelling of its path, and waits for it; the
// script removes the copy it was started for and nothing of the new
// installation.
TEST_F(UninstallProcess, AnInstallWaitsForAScriptStartedThroughALinkedRoot) {
  const auto installed = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  const fs::path linked = machine_.scratch() / "linked root";
  fs::create_directory_symlink(root(), linked);
  // The command processor holds the script at a gate before it runs it, so
  // that the install meets it running; it runs everything else at once. On
  // every way out the gate opens, and the script ends by itself.
  testing::GatedProgram opens(root() / "Windows" / "System32" / "cmd", machine_.scratch(),
                              fs::canonical(install_dir()).string());

  const auto u = installer({"--silent", "-u"}, {{"INSTALLER_MACHINE_ROOT", linked.string()}});
  ASSERT_EQ(u.status, 0) << u.out;
  ASSERT_EQ(script_folders().size(), 1u);
  const fs::path copy = install_dir() / "installer" / std::string(kInstallerFileName);
  ASSERT_FALSE(fs::exists(copy)) << "set aside for the script";

  auto install = start_installer({"--silent", "--accept-eula", "y"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string log = read_all(last_log());
        return log.find("Waiting for the clean-up of an earlier run to end") != std::string::npos ||
               log.find("Removing the clean-up script") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << read_all(last_log());
  opens.open();
  const auto again = install->wait(std::chrono::seconds(120));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(" INFO Waiting for the clean-up of an earlier run to end"), std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("Removing the clean-up script"), std::string::npos) << again.out;
  ASSERT_TRUE(scripts_ended());
  EXPECT_EQ(installer_folder_names(), std::vector<std::string>{std::string(kInstallerFileName)});
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  for (const auto& name : record->files) EXPECT_TRUE(fs::exists(join_name(install_dir(), name))) << name;
}

// A patched installation uninstalled through the program its entry names (the
// next patch level's copy) starts that level's script, held running here; the
// release's own installer, run at once, waits for it, and its installation is
// whole once the script has ended.
TEST_F(UninstallProcess, AnInstallWaitsForThePatchedInstallationsScript) {
  const std::vector<std::string> install = {"--silent", "--accept-eula", "y"};
  ASSERT_EQ(installer(install).status, 0);
  const auto patched = installer(install, {}, INSTALLER_NEXT_PATCH_EXE);
  ASSERT_EQ(patched.status, 0) << patched.out;
  // A command processor that holds a script (started with "/c") running
  // until the test ends it.
  const fs::path cmd = testing::plant_system_program("cmd", "when-arg /c\nsleep 600000\n");
  const fs::path copy = install_dir() / "installer" / std::string(kInstallerFileName);
  const auto u = installer({"--silent", "-u"}, {}, copy);
  std::vector<std::uint32_t> held;
  const bool started = testing::wait_until([&] {
    held = testing::processes_running(cmd);
    return !held.empty();
  });
  for (std::uint32_t pid : held) holders_.adopt(pid);
  ASSERT_EQ(u.status, 0) << u.out;
  ASSERT_TRUE(started) << u.out;
  ASSERT_EQ(held.size(), 1U) << u.out;
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(*platform::temp_path())) {
    if (e.path().filename().string().starts_with("pellora-2026.1.1.")) folders.push_back(e.path());
  }
  ASSERT_EQ(folders.size(), 1U);
  const fs::path script = folders[0] / "pellora-2026.1.1.bat";
  ASSERT_TRUE(fs::is_regular_file(script));
  ASSERT_TRUE(platform::provision_system_programs(root(), true));

  const fs::path log = machine_.scratch() / "release-install.log";
  std::vector<std::string> args = {"--log-file", log.string()};
  args.insert(args.end(), install.begin(), install.end());
  testing::Child release(INSTALLER_EXE, args, environment());
  const std::string waiting = "Waiting for the clean-up of an earlier run to end";
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return read_all(log).find(waiting) != std::string::npos ||
               !testing::process_running(static_cast<std::uint32_t>(release.pid()));
      },
      std::chrono::seconds(60)));
  ASSERT_NE(read_all(log).find(waiting), std::string::npos) << read_all(log);
  // The script does its work and ends: the copy set aside for it, the emptied
  // folders, its own file and folder, then its command processor.
  for (const auto& e : fs::directory_iterator(install_dir() / "installer")) {
    if (e.path().filename().string().starts_with(std::string(kInstallerFileName) + ".")) fs::remove(e.path());
  }
  std::error_code kept;
  for (const fs::path& dir : {install_dir() / "installer", install_dir(), install_dir().parent_path()}) {
    fs::remove(dir, kept);
  }
  fs::remove(script);
  fs::remove(script.parent_path());
  ::kill(static_cast<pid_t>(held[0]), SIGKILL);

  const auto installed = release.wait(std::chrono::seconds(120));
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(installed.out.find("did not end"), std::string::npos) << installed.out;
  auto entry = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
  ASSERT_TRUE(entry);
  const auto uninstall = read_text_value(*entry, "UninstallString");
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(*uninstall, "\"" + copy.string() + "\" -u");
  EXPECT_TRUE(fs::is_regular_file(copy));
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  for (const auto& name : record->files) EXPECT_TRUE(fs::exists(join_name(install_dir(), name))) << name;
}

// Where a row installs: the default folder, or a folder given with --dir below
// a parent folder that is a link to a folder elsewhere (a home folder that is a
// link, a program folder that was moved and linked back).
struct Location {
  const char* name;
  bool linked_parent;
};

void PrintTo(const Location& location, std::ostream* os) { *os << location.name; }

class UninstallProcessAt : public UninstallProcess, public ::testing::WithParamInterface<Location> {
 protected:
  // Installs at the row's location; the installation folder as the user named
  // it, or nothing when the install failed.
  fs::path install_here() {
    std::vector<std::string> args = {"--silent", "--accept-eula", "y"};
    fs::path dir = install_dir();
    if (GetParam().linked_parent) {
      const fs::path real = machine_.scratch() / "real-home";
      fs::create_directories(real);
      fs::create_directory_symlink(real, machine_.scratch() / "home");
      dir = machine_.scratch() / "home" / "Pellora";
      args.insert(args.end(), {"--dir", dir.string()});
    }
    const auto installed = installer(args);
    EXPECT_EQ(installed.status, 0) << installed.out;
    if (installed.status != 0 || !fs::is_regular_file(dir / "pellora.exe")) return {};
    return dir;
  }

  // The processes running `program` besides `pid`, which the run started again,
  // are ended with the test.
  void adopt_restarted(const fs::path& program, std::uint32_t pid) {
    for (std::uint32_t other : testing::processes_running(program)) {
      if (other != pid) holders_.adopt(other);
    }
  }
};

// A program that holds a program file of the installation is listed, ended
// before the files go and the run succeeds, wherever the installation lies.
TEST_P(UninstallProcessAt, AHolderOfAProgramFileIsListedAndEnded) {
  const fs::path dir = install_here();
  ASSERT_FALSE(dir.empty());
  const fs::path holder = machine_.scratch() / "holder" / "holder.exe";
  const std::uint32_t pid = holders_.start(holder, "hold " + (dir / "pellora.exe").string() + "\n");
  ASSERT_NE(pid, 0u);

  const auto u = installer({"--silent", "-u"});
  adopt_restarted(holder, pid);
  EXPECT_NE(u.out.find("Running process(es): [(" + std::to_string(pid) + ", \"holder.exe\")]"),
            std::string::npos)
      << u.out;
  EXPECT_NE(u.out.find("RestartManager shutting down process(es)"), std::string::npos) << u.out;
  EXPECT_FALSE(testing::process_running(pid));
  EXPECT_FALSE(fs::exists(dir / "pellora.exe"));
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_FALSE(entry_exists());
}

// A program file of the installation replaced by a link to a program
// elsewhere, which runs: the uninstall does not take that program for a
// holder, so it is neither ended nor started again, and its file stays.
TEST_P(UninstallProcessAt, AProgramElsewhereReachedThroughALinkIsNoHolder) {
  const fs::path dir = install_here();
  ASSERT_FALSE(dir.empty());
  const fs::path program = machine_.scratch() / "elsewhere" / "pellora.exe";
  const std::uint32_t pid = holders_.start(program, "");
  ASSERT_NE(pid, 0u);
  fs::remove(dir / "pellora.exe");
  fs::create_symlink(program, dir / "pellora.exe");

  const auto u = installer({"--silent", "-u"});
  const std::vector<std::uint32_t> running = testing::processes_running(program);
  adopt_restarted(program, pid);
  EXPECT_EQ(running, std::vector<std::uint32_t>{pid}) << u.out;
  EXPECT_EQ(u.out.find("RestartManager shutting down process(es)"), std::string::npos) << u.out;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program)));
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_FALSE(entry_exists());
}

INSTANTIATE_TEST_SUITE_P(Locations, UninstallProcessAt,
                         ::testing::Values(Location{"TheDefaultFolder", false},
                                           Location{"BelowALinkedFolder", true}),
                         [](const ::testing::TestParamInfo<Location>& row) { return std::string(row.param.name); });

// The post-uninstall script cannot be started: the uninstall ends well all
// the same, and the installer copy is back under its own name, so that an
// install into the same folder and its uninstall leave nothing behind.
TEST_F(UninstallProcess, AScriptThatCannotStartLeavesNoCopyAside) {
  const std::string before = testing::machine_state(root());
  const auto installed = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);

  const auto u = installer({"--silent", "-u"}, {{"INSTALLER_FAULTS", "shell.execute=2"}});
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_NE(u.out.find("Could not execute post uninstall"), std::string::npos) << u.out;
  EXPECT_FALSE(entry_exists());
  EXPECT_EQ(installer_folder_names(), std::vector<std::string>{std::string(kInstallerFileName)});
  EXPECT_EQ(script_folders(), std::vector<fs::path>{});

  const auto again = installer({"--silent", "--accept-eula", "y"});
  ASSERT_EQ(again.status, 0) << again.out;
  const auto removed = installer({"--silent", "-u"});
  ASSERT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(left_after_uninstall(before, *record), "");
}

// An uninstall killed after it set the installer copy aside for its script
// and before it started the script leaves the copy under the script's name
// and the script that never ran (everything else, the entry too, is gone):
// the next install does not wait for a script that nothing runs, it removes
// its folder at once; that installation's uninstall also takes the copy left
// aside, so nothing of the installation is left.
TEST_F(UninstallProcess, AnUninstallKilledBeforeItsScriptStartedLeavesNothingBehind) {
  const std::string before = testing::machine_state(root());
  const std::vector<std::string> install = {"--silent", "--accept-eula", "y"};
  ASSERT_EQ(installer(install).status, 0);
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  ASSERT_EQ(installer({"--silent", "-u"}).status, 0);
  ASSERT_TRUE(scripts_ended());
  ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(install_dir()); }, std::chrono::seconds(60)));
  // What the killed run leaves.
  const fs::path script = *write_post_uninstall_script();
  testing::write_file(install_dir() / "installer" / set_aside_copy_name(script), "the killed run's copy");
  ASSERT_FALSE(entry_exists());

  const auto installed = installer(install);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(installed.out.find("Waiting for the clean-up of an earlier run to end"), std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find(" WARN Removing the clean-up script " + script.string() +
                               " of an earlier run that did not end"),
            std::string::npos)
      << installed.out;
  EXPECT_EQ(script_folders(), std::vector<fs::path>{});
  const auto u = installer({"--silent", "-u"});
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_EQ(left_after_uninstall(before, *record), "");
}

// The next patch killed after its staged installer copy was made and before
// it was put in place (the last rename of the run), then an uninstall through
// the program the entry names: nothing of the installation is left, the
// staged copy neither.
TEST_F(UninstallProcess, AnUninstallAfterAKilledPatchTakesItsStagedCopy) {
  const std::string before = testing::machine_state(root());
  const std::vector<std::string> install = {"--silent", "--accept-eula", "y"};
  const std::vector<std::string> quiet_install = {"--log-level", "error", "--silent", "--accept-eula", "y"};
  ASSERT_EQ(installer(install).status, 0);
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  const auto calls = recorded_calls(quiet_install, INSTALLER_NEXT_PATCH_EXE);
  const std::size_t in_place = last_call(calls, "fs.rename");
  ASSERT_NE(in_place, 0u);
  const fs::path copy = install_dir() / "installer" / std::string(kInstallerFileName);
  ASSERT_EQ(installer({"--silent", "-u"}, {}, copy).status, 0);
  ASSERT_TRUE(scripts_ended());
  ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(install_dir()); }, std::chrono::seconds(60)));

  ASSERT_EQ(installer(install).status, 0);
  const auto killed = killed_at(quiet_install, in_place, INSTALLER_NEXT_PATCH_EXE);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
  ASSERT_EQ(installer_folder_names(),
            (std::vector<std::string>{std::string(kInstallerFileName), std::string(kInstallerFileName) + ".new"}));

  const auto u = installer({"--silent", "-u"}, {}, copy);
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_FALSE(entry_exists());
  EXPECT_EQ(left_after_uninstall(before, *record), "");
}

}  // namespace
}  // namespace installer
