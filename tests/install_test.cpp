// The install run and its rollback on fresh machines with the demo release.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "install.hpp"
#include "platform/faults.hpp"
#include "messages.hpp"
#include "payload_tables.hpp"
#include "size.hpp"
#include "support/files.hpp"
#include "support/holder_processes.hpp"
#include "support/release_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Root of the release's source tree, fixed at build time; the installed program files are compared
// byte for byte with its "program" folder.
const fs::path kSourceDir = INSTALLER_RELEASE_SOURCE_DIR;

// True when LogCapture::contains finds the message among what this capture recorded.
bool logged(const LogCapture& log, std::string_view message) { return log.contains(message); }

// The messages of a run with the machine root written as <ROOT>.
std::vector<std::string> messages_without_root(const LogCapture& log, const fs::path& root) {
  // Each message is copied before editing, so the capture's own text stays as logged.
  std::vector<std::string> out;
  for (std::string m : log.messages()) {
    // Every search starts again at the front of the message, so all occurrences are replaced. With
    // roots written as <ROOT>, runs on two different machines give lists that compare equal, as
    // the patch test needs.
    for (auto at = m.find(root.string()); at != std::string::npos; at = m.find(root.string())) {
      m.replace(at, root.string().size(), "<ROOT>");
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Makes a file of `size` bytes without writing them.
void make_sparse_file(const fs::path& path, std::uintmax_t size) {
  // The single byte creates the file, then resize_file grows it to `size`; the added bytes read
  // back as zeros.
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);
}

// Google Test builds a new fixture for every test, so each test starts on its own fresh machine
// with the demo release.
class InstallRun : public ::testing::Test {
 protected:
  testing::ReleaseMachine machine_;
};

TEST_F(InstallRun, ACleanInstallPutsTheReleaseInPlace) {
  const InstallConfig config = machine_.config();
  LogCapture log;
  // The run gets a clone, so `config` stays whole for the checks that follow.
  auto result = install_with_rollback(clone_install_config(config));
  ASSERT_TRUE(result) << fmt_error(result.error());
  // A clean run has no warnings; warnings come from the additional installers, as the next test
  // shows.
  EXPECT_TRUE(result->empty());
  for (const auto& name : config.files) {
    ASSERT_EQ(read_all(join_name(config.install_dir, name)), read_all(join_name(kSourceDir / "program", name)))
        << name;
  }
  const std::string record = read_all(config.install_dir / "install_config.json");
  // rfind with position 0 matches only at the start, so this checks that the record begins with
  // exactly these keys, in this order and indentation.
  EXPECT_EQ(record.rfind("{\n  \"application_name\": \"Pellora\",\n  \"installer_name\": \"pellora2026.1.exe\",", 0),
            0u);
  // The record ends at its closing brace, with no trailing newline.
  EXPECT_NE(record.back(), '\n');
  const fs::path copy = config.install_dir / "installer" / "pellora2026.1.exe";
  EXPECT_EQ(read_all(copy), read_all(machine_.executable()));
  // The uninstall command is the quoted path of the installer's copy followed by -u.
  EXPECT_EQ(machine_.uninstall_value("UninstallString"), "\"" + copy.string() + "\" -u");
  EXPECT_EQ(machine_.uninstall_value("NoModify"), "0");
  EXPECT_EQ(machine_.uninstall_value("NoRepair"), "1");
  EXPECT_EQ(machine_.uninstall_value("Patch"), "0");
  EXPECT_EQ(read_all(config.install_dir / "extras" / "readme.txt"), "Extras of the release.\n");
  EXPECT_TRUE(logged(log, "Creating install folder " + (config.install_dir / "installer").string()));
  EXPECT_TRUE(logged(log, "Copying archives to install dir"));
  EXPECT_FALSE(logged(log, "Rollback installation"));
}

TEST_F(InstallRun, TheWarningsAreThoseOfTheAdditionalInstallers) {
  // The demo additional installer reports exit status 1, which the run turns into exactly one
  // warning instead of failing. Status 99 fails the run, as in the rollback test below.
  testing::ScopedEnv status("INSTALLER_DEMO_REPORTING_EXIT_CODE", "1");
  auto result = install_with_rollback(machine_.config());
  ASSERT_TRUE(result) << fmt_error(result.error());
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].kind, 0);
  EXPECT_EQ((*result)[0].text, message_text(51, Language::EN));
}

TEST_F(InstallRun, AnExistingFolderAndCopyAreTakenOver) {
  const InstallConfig config = machine_.config();
  // The folder and an older copy are made up front. The run must not log creating the folder, and
  // it must overwrite the copy with the running executable.
  const fs::path copy = config.install_dir / "installer" / "pellora2026.1.exe";
  fs::create_directories(copy.parent_path());
  std::ofstream(copy) << "an earlier installer";
  LogCapture log;
  ASSERT_TRUE(install_with_rollback(clone_install_config(config)));
  EXPECT_FALSE(logged(log, "Creating install folder " + copy.parent_path().string()));
  EXPECT_EQ(read_all(copy), read_all(machine_.executable()));
}

TEST_F(InstallRun, WithoutFilesNothingIsExtractedAndNoRedistributableRuns) {
  InstallConfig config = machine_.config();
  config.files.clear();
  config.additional_installers.clear();
  config.firewall_entries.clear();
  config.start_menu_entries.clear();
  // A redistributable is asked for, yet with no files to extract, none of the demo programs may
  // start.
  config.install_redistributable = true;
  Directory unused;
  // A Directory with only a target set is not created either.
  unused.target = machine_.root() / "Unused";
  config.directories.push_back(unused);
  const fs::path demo_log = machine_.media() / "demo.log";
  // The demo programs are pointed at this log; its absence after the run is the check that none of
  // them ran.
  testing::ScopedEnv runs("INSTALLER_DEMO_LOG", demo_log.string());
  LogCapture log;
  auto result = install_with_rollback(std::move(config));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(logged(log, "No files to extract"));
  EXPECT_FALSE(fs::exists(demo_log)) << read_all(demo_log);
  EXPECT_FALSE(fs::exists(machine_.root() / "Unused"));
}

TEST_F(InstallRun, AnOversizedEstimateIsZeroAndAPatchOnlyLeavesOutTheArchiveEvent) {
  InstallConfig config = machine_.config();
  config.archives.back().content_size = std::uint64_t{1} << 42;  // 2^32 KiB
  LogCapture install_log;
  // The second argument chooses a patch run: false here, true for the second machine.
  ASSERT_TRUE(install::run(config, false));
  // 1 << 42 bytes is 2^32 KiB, one past what fits in 32 bits, and the uninstall entry records 0
  // for it.
  EXPECT_EQ(machine_.uninstall_value("EstimatedSize"), "0");
  const auto installed = messages_without_root(install_log, machine_.root());

  // A second fresh machine is used, since the first one already holds an installation.
  testing::ReleaseMachine second;
  InstallConfig again = second.config();
  again.archives.back().content_size = std::uint64_t{1} << 42;
  LogCapture patch_log;
  ASSERT_TRUE(install::run(again, true));
  auto patched = messages_without_root(patch_log, second.root());
  std::vector<std::string> expected = installed;
  // std::erase removes every copy of the message. The size check then proves it appeared exactly
  // once in the install log, and the patch log must equal the rest, in order.
  std::erase(expected, "Copying archives to install dir");
  EXPECT_EQ(installed.size(), expected.size() + 1);
  EXPECT_EQ(patched, expected);
}

// A Zstandard frame of `content`.
std::vector<std::uint8_t> frame_of(const std::string& content) {
  // ZSTD_compressBound gives the worst-case frame size for the input; the buffer is then cut to
  // the length ZSTD_compress reports at level 3.
  std::vector<std::uint8_t> frame(ZSTD_compressBound(content.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
  return frame;
}

// The run extracts from the tables it is given (a release of another size in
// the benchmark): the files, the resources and the size in the uninstall entry
// are theirs.
TEST_F(InstallRun, TheFilesComeFromTheTablesTheRunIsGiven) {
  const InstallConfig config = machine_.config();
  ASSERT_FALSE(config.files.empty());
  ASSERT_FALSE(config.resources.empty() || config.resources.front().files.empty());
  // 3 MiB of 'p' (3 << 20 bytes), so the estimate from these tables differs from the built-in one.
  const std::string program = std::string(3 << 20, 'p');
  const std::string resource = "a resource of another release";
  const auto program_frame = frame_of(program), resource_frame = frame_of(resource);
  // Copies of the built-in tables; only the rows named below are swapped.
  std::vector<PayloadFile> programs(PROGRAM_FILES.begin(), PROGRAM_FILES.end());
  std::vector<PayloadFile> resources(RESOURCE_FILES.begin(), RESOURCE_FILES.end());
  auto replace = [](std::vector<PayloadFile>& rows, const std::string& name, const std::vector<std::uint8_t>& frame,
                    std::size_t size) {
    for (auto& row : rows) {
      // Every row with this name takes the new frame and its uncompressed size, and keeps its
      // name.
      if (row.name == name) row = {row.name, frame, size};
    }
  };
  replace(programs, config.files.front(), program_frame, program.size());
  replace(resources, config.resources.front().files.front(), resource_frame, resource.size());
  const PayloadTables tables{programs, resources};

  auto result = install_with_rollback(clone_install_config(config), tables);
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_EQ(read_all(join_name(config.install_dir, config.files.front())), program);
  EXPECT_EQ(read_all(join_name(config.resources.front().target_dir, config.resources.front().files.front())),
            resource);
  // The estimate from the given tables must differ from the built-in estimate and must be the one
  // written into the uninstall entry.
  const auto estimated = required_space_kib(config, tables);
  ASSERT_TRUE(estimated);
  EXPECT_NE(*estimated, *required_space_kib(config));
  EXPECT_EQ(machine_.uninstall_value("EstimatedSize"), std::to_string(*estimated));
}

TEST_F(InstallRun, ACopyStillRunningAtAFailureIsStoppedAndLeavesNothing) {
  // The executable is grown to 512 MiB (512 << 20) so that copying it is still going on when the
  // run fails. Its size is checked again afterwards to show that the source was not touched.
  make_sparse_file(machine_.executable(), std::uintmax_t{512} << 20);
  InstallConfig config = machine_.config();
  // A plain file where this directory's folder must go makes directory creation fail with
  // DirectoryCreate.
  std::ofstream(machine_.root() / "Blocked") << "a file where a folder belongs";
  Directory blocked;
  blocked.target = machine_.root() / "Blocked";
  blocked.folders = {"sub"};
  config.directories.insert(config.directories.begin(), blocked);
  const std::string before = machine_.state();
  LogCapture log;
  auto result = install_with_rollback(std::move(config));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::DirectoryCreate>()) << fmt_error(result.error());
  EXPECT_TRUE(logged(log, "Rollback installation"));
  // The rollback removes the installer folder that holds the unfinished copy.
  EXPECT_FALSE(fs::exists(machine_.config().install_dir / "installer"));
  EXPECT_EQ(fs::file_size(machine_.executable()), std::uintmax_t{512} << 20);
  // The installation directory stays (only the installer folder goes); the
  // rest is as before.
  auto after = machine_.state();
  // The installation directory and its parent remain. Their two lines are cut from the dump, and
  // what is left must equal the state before the run.
  EXPECT_NE(after.find("D Program Files/Quindle/Pellora 2026.1\n"), std::string::npos);
  for (const std::string dir : {"D Program Files/Quindle\n", "D Program Files/Quindle/Pellora 2026.1\n"}) {
    if (auto at = after.find(dir); at != std::string::npos) after.erase(at, dir.size());
  }
  EXPECT_EQ(after, before);
}

TEST_F(InstallRun, TheRunningInstallerIsNeverCopiedOntoItself) {
  const InstallConfig config = machine_.config();
  const fs::path copy = config.install_dir / "installer" / "pellora2026.1.exe";
  fs::create_directories(copy.parent_path());
  std::ofstream(copy) << "the installer, started from its copy";
  fs::copy_file(machine_.media() / std::string(testing::kTestArchiveName),
                copy.parent_path() / std::string(testing::kTestArchiveName));
  // The run is made to see the copy in the installer folder as its own executable, with the
  // archive placed beside it. The copy must stay unchanged, and the skip must be logged.
  platform::set_current_executable_for_testing(copy);
  LogCapture log;
  auto result = install_with_rollback(clone_install_config(config));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(logged(log, "Installer copy " + copy.string() + " is the running installer; not copied"));
  EXPECT_EQ(read_all(copy), "the installer, started from its copy");
}

TEST_F(InstallRun, AnUncreatableDirectoryRollsBackOnlyOutsideIt) {
  const InstallConfig config = machine_.config();
  // A file at the parent of the installation directory makes creating that directory fail, and the
  // error names the installation directory itself.
  std::ofstream(config.install_dir.parent_path()) << "a file where the maker's folder belongs";
  LogCapture log;
  auto result = install_with_rollback(clone_install_config(config));
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().is<Error::DirectoryCreate>()) << fmt_error(result.error());
  EXPECT_EQ(result.error().get<Error::DirectoryCreate>()->path, config.install_dir);
  EXPECT_TRUE(logged(log, "Rollback installation"));
  // The rollback skips the firewall and resource steps, so neither message appears.
  EXPECT_FALSE(logged(log, "Removing firewall rules"));
  EXPECT_FALSE(logged(log, "Deleting resources"));
  bool rollback_error = false;
  // rfind at 0 tests that a message starts with the prefix. At least one rollback step must fail,
  // since the uninstall entry it deletes was never written.
  for (const auto& m : log.messages()) rollback_error = rollback_error || m.rfind("Error at rollback ", 0) == 0;
  EXPECT_TRUE(rollback_error) << "the uninstall entry to delete does not exist";
}

TEST_F(InstallRun, ARelativeOrEmptyDirectoryIsRefusedBeforeAnythingAndNotRolledBack) {
  // An empty path and two relative ones are tried. Each is refused with the exact message below
  // before any change, so no rollback is logged and the machine state stays as before.
  for (const std::string dir : {"", "Pellora 2026.1", "relative/Pellora"}) {
    InstallConfig config = machine_.config();
    config.install_dir = dir;
    const std::string before = machine_.state();
    LogCapture log;
    auto result = install_with_rollback(std::move(config));
    ASSERT_FALSE(result) << dir;
    EXPECT_EQ(fmt_error(result.error()),
              "Wrong configuration encountered: Installation directory \"" + dir + "\" is not an absolute path")
        << dir;
    EXPECT_FALSE(logged(log, "Rollback installation")) << dir;
    EXPECT_EQ(machine_.state(), before) << dir;
  }
}

TEST_F(InstallRun, AFailingAdditionalInstallerIsRolledBack) {
  const InstallConfig config = machine_.config();
  // Exit status 99 from the demo additional installer fails the run with UnexpectedReturnCode,
  // which sets off the rollback.
  testing::ScopedEnv failing("INSTALLER_DEMO_REPORTING_EXIT_CODE", "99");
  const std::string before = machine_.state();
  LogCapture log;
  auto result = install_with_rollback(clone_install_config(config));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::UnexpectedReturnCode>()) << fmt_error(result.error());
  EXPECT_TRUE(logged(log, "Rollback installation"));
  // After the rollback, the record, the installer copy and the uninstall entry's display name are
  // all gone.
  EXPECT_FALSE(fs::exists(config.install_dir / "install_config.json"));
  EXPECT_FALSE(fs::exists(config.install_dir / "installer" / "pellora2026.1.exe"));
  EXPECT_FALSE(machine_.uninstall_value("DisplayName"));
}

TEST_F(InstallRun, ARollbackStopsBeforeDeletingWhenHoldersCannotBeShutDown) {
  const InstallConfig config = machine_.config();
  // A complete install comes first, so the rollback has something to delete.
  ASSERT_TRUE(install_with_rollback(clone_install_config(config)));
  testing::HolderProcesses holders;
  // start returns nonzero once a process holding the installed executable is running.
  ASSERT_NE(holders.start(config.install_dir / "pellora.exe", ""), 0u);
  // The restart manager's shutdown of the holders fails once, with the given code.
  platform::faults::ScopedFault shutdown("restart_manager.shutdown", 5, 1);
  LogCapture log;
  auto result = rollback_installation(clone_install_config(config));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::RestartManager>()) << fmt_error(result.error());
  // The rollback must stop at the failed shutdown: the record stays, and the uninstall entry keeps
  // its display name.
  EXPECT_FALSE(logged(log, "Deleting file: install_config.json"));
  EXPECT_TRUE(fs::exists(config.install_dir / "install_config.json"));
  EXPECT_TRUE(machine_.uninstall_value("DisplayName"));
}

}  // namespace
}  // namespace installer
