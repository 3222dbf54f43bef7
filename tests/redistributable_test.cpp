// The redistributable runner with the demo release's stand-in program, whose
// exit code the test chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "payload.hpp"
#include "redistributable.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Each test gets its own machine root with a target folder whose name contains a space. The demo
// log records one tab-separated line of arguments for each program run.
class RedistributableTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(dir());
  }

  fs::path dir() const { return root() / "target dir"; }
  fs::path runs_log() const { return root() / "demo-runs.log"; }

  // The process id sits between the two ".exe" parts; for process 4242 the name is
  // "vc_redist.x64_14.42.exe.4242.exe".
  std::string temp_name() const {
    return "vc_redist.x64_14.42.exe." + std::to_string(platform::current_process_id()) + ".exe";
  }
  // The file lies directly in the temporary folder, and the tests require it to be gone after each
  // run.
  fs::path temp_file() const { return *platform::temp_path() / temp_name(); }
  // The start of the path of the written program: a private folder of the temporary folder.
  std::string private_prefix() const { return (*platform::temp_path() / "pellora-2026.1.0.").string(); }
  // The temporary folder holds nothing of a run afterwards.
  bool temp_empty() const { return fs::is_empty(*platform::temp_path()); }

  // Events at warning level and above, as "LEVEL text".
  std::vector<std::string> problems(const LogCapture& log) const {
    std::vector<std::string> out;
    for (const auto& e : log.events()) {
      // Lines look like "WARN Already installed" or "ERROR ...", matching the expected lists.
      if (e.level >= LogLevel::Warn) out.push_back(std::string(log_level_upper(e.level)) + " " + e.message);
    }
    return out;
  }

  // As a member, this setting lasts for the whole of each test.
  testing::ScopedEnv demo_log{"INSTALLER_DEMO_LOG", runs_log().string()};
};

// Exit codes 0, 3010 and 1641 log nothing, and 1638 logs only a warning. Any other code, including
// a negative one, logs an error ending in the decimal code.
TEST_F(RedistributableTest, ExitCodes) {
  struct Case {
    std::int32_t code;
    std::vector<std::string> logged;
  };
  const std::string failure = "ERROR error while executing redistributable installer: Executed command  returned non-zero: ";
  const Case cases[] = {
      {0, {}},
      {3010, {}},  // installed, restart required
      {1641, {}},  // installed, restart started
      {1638, {"WARN Already installed"}},
      {1603, {failure + "1603"}},
      {1, {failure + "1"}},
      {-1, {failure + "-1"}},
  };
  // Each case changes only the exit code. Whatever the outcome, the written program must have been
  // removed and the temporary folder must be empty.
  for (const Case& c : cases) {
    testing::ScopedEnv code("INSTALLER_DEMO_REDISTRIBUTABLE_EXIT_CODE", std::to_string(c.code));
    LogCapture log;
    install_redistributable(dir(), true);
    EXPECT_EQ(problems(log), c.logged) << c.code;
    EXPECT_TRUE(log.contains("Installing redistributable " + temp_name())) << c.code;
    EXPECT_FALSE(fs::exists(temp_file())) << c.code;
    EXPECT_TRUE(temp_empty()) << c.code;
  }
  // Every run got the arguments of a quiet installation, in the target directory.
  std::istringstream lines(read_all(runs_log()));
  std::string line;
  int runs = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line, "REDISTRIBUTABLE\t" + dir().string() + "\t/install\t/quiet\t/norestart");
    ++runs;
  }
  EXPECT_EQ(runs, static_cast<int>(std::size(cases)));
}

// Passing false for the quiet argument swaps /quiet for /passive and leaves the other arguments
// unchanged.
TEST_F(RedistributableTest, NotQuietIsPassive) {
  LogCapture log;
  install_redistributable(dir(), false);
  EXPECT_TRUE(problems(log).empty());
  EXPECT_EQ(read_all(runs_log()), "REDISTRIBUTABLE\t" + dir().string() + "\t/install\t/passive\t/norestart\n");
}

// The first file creation fails. The runner still tries to delete the program, and that also
// fails, so two errors are logged. Both name a path inside the private folder that ends in "/<temp
// name>: ".
TEST_F(RedistributableTest, AFailedWriteStillDeletesAndLogsBoth) {
  platform::faults::inject("fs.create_file", 28 /* no space left on device */, 1);
  LogCapture log;
  install_redistributable(dir(), true);
  const auto logged = problems(log);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("ERROR error while executing redistributable installer: Could not create file " +
                                    private_prefix()))
      << logged[0];
  EXPECT_NE(logged[0].find("/" + temp_name() + ": "), std::string::npos) << logged[0];
  EXPECT_TRUE(logged[1].starts_with("ERROR error while removing redistributable installer executable: Could not delete " +
                                    private_prefix()))
      << logged[1];
  EXPECT_NE(logged[1].find("/" + temp_name() + ": "), std::string::npos) << logged[1];
  EXPECT_TRUE(temp_empty());
  // A missing run log shows that the program never started.
  EXPECT_FALSE(fs::exists(runs_log()));  // nothing was started
}

// A failed start is reported with the "IO Error: " prefix, and the written file is still removed.
TEST_F(RedistributableTest, AProgramThatCannotStartIsAnIoErrorAndItsFileGoes) {
  platform::faults::inject("process.spawn", 13 /* permission denied */, 1);
  LogCapture log;
  install_redistributable(dir(), true);
  const auto logged = problems(log);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("ERROR error while executing redistributable installer: IO Error: ")) << logged[0];
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_TRUE(temp_empty());
}

// If the private folder cannot be made, the run is abandoned after one error and nothing is
// started.
TEST_F(RedistributableTest, NoPrivateFolderNoRun) {
  platform::faults::inject("folders.create_private", 28, 1);
  LogCapture log;
  install_redistributable(dir(), true);
  const auto logged = problems(log);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("ERROR error while executing redistributable installer: Error while creating directory "))
      << logged[0];
  EXPECT_FALSE(fs::exists(runs_log()));
}

// Extraction runs the redistributable before creating the directory structure. Exit code 1603 is
// logged as an error, but extract_payload_files still succeeds and writes the first program file.
TEST_F(RedistributableTest, ExtractionRunsItFirstAndIgnoresItsFailure) {
  testing::ScopedEnv code("INSTALLER_DEMO_REDISTRIBUTABLE_EXIT_CODE", "1603");
  const PayloadEntry entries[] = {{PROGRAM_FILES[0].name, PROGRAM_FILES[0].data}};
  LogCapture log;
  ASSERT_TRUE(extract_payload_files(entries, dir(), true));
  std::vector<std::string> messages;
  for (const auto& e : log.events()) {
    // Only messages from these two targets are kept, so the first four entries show the order of
    // the steps.
    if (e.target == "installer::install" || e.target == "installer::redistributable") messages.push_back(e.message);
  }
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Install redistributable");
  EXPECT_EQ(messages[1], "Installing redistributable " + temp_name());
  EXPECT_TRUE(messages[2].starts_with("error while executing redistributable installer: "));
  EXPECT_EQ(messages[3], "Creating installation directory structure");
  EXPECT_TRUE(fs::exists(dir() / std::string(PROGRAM_FILES[0].name)));
  EXPECT_EQ(read_all(runs_log()), "REDISTRIBUTABLE\t" + dir().string() + "\t/install\t/quiet\t/norestart\n");
}

}  // namespace
}  // namespace installer
