// Access rights through the machine root's icacls.exe, and the shell's open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "file_permissions.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system_programs.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Fixture on a machine root with the system programs provisioned and an installation directory
// "inst" that holds one existing file, config/settings.ini, for the grant tests to act on.
class FilePermissionsTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // The grants run icacls.exe from the root's System32. Without the provisioned programs, every
    // grant would end as the I/O error shown below and never reach the checks these tests are
    // about.
    ASSERT_TRUE(platform::provision_system_programs(root()));
    fs::create_directories(install_dir() / "config");
    std::ofstream(install_dir() / "config" / "settings.ini") << "[s]";
  }

  // Every path check compares against this directory. A sibling such as "inst-other" shares its
  // text prefix, so the check has to compare whole components.
  fs::path install_dir() const { return root() / "inst"; }
};

TEST_F(FilePermissionsTest, GrantsTheUsersGroupOnAFileOfTheInstallation) {
  const std::string path = (install_dir() / "config" / "settings.ini").string();
  LogCapture log;
  // grant_users_access takes the target as a string, plus the installation directory that the
  // target must lie inside.
  ASSERT_TRUE(grant_users_access(path, install_dir()));
  EXPECT_TRUE(log.contains("setting permission was successful"));
  auto grants = platform::access_grants();
  ASSERT_TRUE(grants);
  // access_grants reports what icacls recorded: the path as passed, the SID in icacls'
  // leading-asterisk form, and the rights list exactly as given.
  EXPECT_EQ(*grants, (std::vector<platform::AccessGrant>{{path, "*S-1-5-32-545", "(D,GW,GR,GE)"}}));
}

TEST_F(FilePermissionsTest, AFileThatIcaclsCannotFind) {
  LogCapture log;
  // missing.ini lies inside the installation, so it passes the path check and reaches icacls.
  // icacls then exits with status 2, which comes back as UnexpectedReturnCode naming the command.
  auto granted = grant_users_access((install_dir() / "missing.ini").string(), install_dir());
  ASSERT_FALSE(granted);
  const auto* code = granted.error().get<Error::UnexpectedReturnCode>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->command, "icacls.exe");
  EXPECT_EQ(code->status_code, 2);
  EXPECT_TRUE(log.contains("setting permission returned status code 2"));
}

TEST_F(FilePermissionsTest, IcaclsThatCannotStartIsAnIoError) {
  // With icacls.exe deleted the process cannot start at all. That is reported as Error::Io, not as
  // a return code.
  fs::remove(root() / "Windows" / "System32" / "icacls.exe");
  auto granted = grant_users_access((install_dir() / "config" / "settings.ini").string(), install_dir());
  ASSERT_FALSE(granted);
  EXPECT_TRUE(granted.error().is<Error::Io>());
}

TEST_F(FilePermissionsTest, PathsOutsideTheInstallationAreRefusedBeforeIcaclsStarts) {
  const fs::path calls = root() / "icacls-calls.txt";
  // The planted icacls writes each of its calls to this file. The file can exist only if icacls
  // ran, so its absence after the loop shows that no refused case started it.
  testing::plant_system_program("icacls.exe", "record " + calls.string() + "\n");
  fs::create_directories(root() / "outside");
  std::ofstream(root() / "outside" / "secret.ini") << "x";
  // Both links sit inside the installation but point outside it, so a check that only compared
  // text would let them through.
  fs::create_symlink(root() / "outside" / "secret.ini", install_dir() / "link.ini");
  fs::create_directory_symlink(root() / "outside", install_dir() / "linked-dir");
  const std::string dir = install_dir().string();
  // Each path must fail with the same ConfigurationError. Its text ends with the path exactly as
  // passed, not a normalized form.
  const std::string cases[] = {
      "config/settings.ini",                  // relative
      dir + "/config/*.ini",                  // pattern
      dir + "/config/settings.in?",           // pattern
      dir + "/../outside/secret.ini",         // leaves as written
      dir + "/config/../../outside/new.ini",  // leaves as written, does not exist
      dir,                                    // the directory itself
      dir + "/link.ini",                      // a link to a file outside
      dir + "/linked-dir/secret.ini",         // through a linked folder
      (root() / "inst-other" / "x.ini").string(),  // a sibling sharing the prefix
  };
  for (const std::string& path : cases) {
    auto granted = grant_users_access(path, install_dir());
    ASSERT_FALSE(granted) << path;
    const auto* refused = granted.error().get<Error::ConfigurationError>();
    ASSERT_NE(refused, nullptr) << path;
    // The refusal text is built from the caller's string, so the relative case still reads
    // "config/settings.ini".
    EXPECT_EQ(refused->text, "Access rights only inside the installation directory: " + path);
  }
  EXPECT_FALSE(fs::exists(calls));
  // A file of the installation that does not exist yet is handed over as written.
  const std::string later = dir + "/config/./later.ini";
  // Resolving the "." segment keeps the path inside the installation, so this case is accepted
  // even though nothing exists there yet.
  ASSERT_TRUE(grant_users_access(later, install_dir()));
  const auto recorded = testing::recorded_calls(calls);
  ASSERT_EQ(recorded.size(), 1u);
  // icacls receives three arguments: the path, "/grant", and the SID joined to the rights by a
  // colon.
  EXPECT_EQ(recorded[0].arguments, (std::vector<std::string>{later, "/grant", "*S-1-5-32-545:(D,GW,GR,GE)"}));
}

// open_with_shell hands the file to the shell and does not wait, so the test polls for the
// opener's record.
TEST_F(FilePermissionsTest, OpenWithShell) {
  const fs::path opened = root() / "opened.txt";
  const fs::path opener = root() / "opener";
  testing::plant_scripted_program(opener, "record " + opened.string() + "\n");
  const fs::path log_file = root() / "install.log";
  std::ofstream(log_file) << "log";
  {
    // The opener variable points at the scripted program only inside this block, and ScopedEnv
    // restores it when the block ends.
    testing::ScopedEnv env(std::string(platform::kShellOpenerVariable), opener.string());
    LogCapture log;
    open_with_shell(log_file);
    // A successful open logs nothing under the file_permissions target.
    EXPECT_TRUE(log.messages("installer::file_permissions").empty());
    // The opener runs on its own. wait_until polls until the record file appears, and the
    // assertion fails if it never does.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(opened); }));
    EXPECT_EQ(testing::recorded_calls(opened)[0].arguments, std::vector<std::string>{log_file.string()});

    LogCapture missing;
    // open_with_shell returns nothing, so a missing file shows up only as the logged message.
    open_with_shell(root() / "gone.log");
    EXPECT_EQ(missing.messages("installer::file_permissions"), std::vector<std::string>{"Could not open file"});
  }
  // Both opens, the failed one included, reached the shell-execute layer. The first one is checked
  // for the "open" verb, the file path and the show command.
  const auto requests = platform::shell_execute_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].verb, "open");
  EXPECT_EQ(requests[0].file, log_file.string());
  EXPECT_EQ(requests[0].show_command, platform::kSwShow);
}

}  // namespace
}  // namespace installer
