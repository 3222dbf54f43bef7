// The installer as a process: command line, log outputs and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::Environment;

// Splits on '\n'; a trailing newline does not add an empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StartupTest : public ::testing::Test {
 protected:
  ChildResult run(const fs::path& program, const std::vector<std::string>& args,
                  Environment extra = {}) {
    // The machine root points the child at the fresh machine, and the C locale keeps OS error
    // texts in English. INSTALLER_FAULTS is set empty so that any value in the test's own
    // environment is replaced and does not reach the child.
    Environment env = {{"INSTALLER_MACHINE_ROOT", machine_.root().string()},
                       {"LANGUAGE", ""},
                       {"LC_ALL", "C"},
                       {"LC_MESSAGES", "C"},
                       {"LANG", "C"},
                       {"INSTALLER_FAULTS", ""}};
    // Extra entries replace every base entry with the same name, and new names are appended. For
    // example, INSTALLER_FAULTS=runtime.thread_start=11 overrides the empty value.
    for (auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& entry : env) {
        if (entry.first == name) {
          entry.second = value;
          replaced = true;
        }
      }
      if (!replaced) env.emplace_back(name, value);
    }
    return testing::run_child(program, args, env);
  }
  ChildResult installer(const std::vector<std::string>& args, Environment extra = {}) {
    return run(INSTALLER_EXE, args, std::move(extra));
  }
  // The log files the runs left anywhere below the machine root.
  std::vector<fs::path> log_files() const {
    std::vector<fs::path> found;
    // No root yet means no runs have logged, so the result is empty.
    if (!fs::exists(machine_.root())) return found;
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root())) {
      // Only ".log" files are counted, so a JSON log given with --log-file is never included.
      if (entry.path().extension() == ".log") found.push_back(entry.path());
    }
    return found;
  }

  testing::FreshMachineRoot machine_;
};

// A silent uninstall on a clean machine: the identity, the mode choice, and
// the refusal as the last line.
const std::vector<std::string> kNotInstalledArgs = {"--silent", "-u"};
// Text output pads the level to five characters, so INFO lines start with a blank and ERROR lines
// do not.
constexpr const char* kNotInstalledError =
    "ERROR Error while running installer: Corrupted uninstall key encountered: the installation for "
    "this uninstaller is not installed\n";
const std::string kIdentityAndNotInstalled = std::string(
    " INFO Name: Pellora\n"
    " INFO Version: 2026.1.0\n"
    " INFO Revision: 3d888d8984d\n"
    " INFO Starting application\n") + kNotInstalledError;

TEST_F(StartupTest, ARunLogsTheIdentityThenItsMode) {
  const auto r = installer(kNotInstalledArgs);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kIdentityAndNotInstalled);
  EXPECT_EQ(r.err, "");
  const auto logs = log_files();
  ASSERT_EQ(logs.size(), 1u);
  // The default log file is named after the product and its version without the dots, followed by
  // a dash.
  EXPECT_TRUE(logs[0].filename().string().starts_with("Pellora20261-")) << logs[0];
  const auto lines = lines_of(testing::read_all(logs[0]));
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::string> messages = {"Name: Pellora", "Version: 2026.1.0",
                                             "Revision: 3d888d8984d", "Starting application"};
  // Matches the leading timestamp field (UTC, microseconds) so that it can be stripped and the
  // rest of each JSON line compared exactly.
  const std::regex timestamp(R"re(^\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z",)re");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], timestamp)) << lines[i];
    EXPECT_EQ(std::regex_replace(lines[i], timestamp, ""),
              R"("level":"INFO","fields":{"message":")" + messages[i] + R"("},"target":")" +
                  (i == 3 ? "installer::action" : "installer") + R"("})");
  }
  EXPECT_TRUE(lines[4].find(R"("level":"ERROR")") != std::string::npos) << lines[4];
}

TEST_F(StartupTest, VersionPrintsTheReleaseVersion) {
  for (const char* flag : {"--version", "-V"}) {
    const auto r = installer({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2026.1.0\n");
    EXPECT_EQ(r.err, "");
  }
  const auto next = run(INSTALLER_NEXT_PATCH_EXE, {"--version"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "2026.1.1\n");
  // Printing the version writes no default log file.
  EXPECT_TRUE(log_files().empty());
}

TEST_F(StartupTest, ARefusedCommandLineEndsWithTwoBeforeAnythingIsLogged) {
  const std::vector<std::vector<std::string>> cases = {
      {"-u", "--dir", "X"},
      {"--dir", "X", "-u"},
      {"-u", "--language", "de"},
      {"-u", "--products", "qd.pellora"},
      {"-u", "--extract", "--dir", "X"},
      {"--accept-eula", "y", "-u"},
      {"--extract"},
      {"--installed-product", "x"},
      {"--display-name", "x"},
      {"--print-eula", "y", "--accept-eula", "y"},
      {"--language", "DE"},
      {"--log-level", "INFO"},
      {"--products", "QDAll"},
      {"--products"},
      {"--dir", "--silent"},
      {"--language", "\xff"},
      {"--accept-eula", "\xff"},
      {"--silent", "--silent"},
      {"--dir", "a", "--dir", "b"},
      {"-h"},
      {"--help"},
      {"--no-such"},
  };
  const fs::path log = machine_.scratch() / "refused.json";
  for (auto args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Appending a log file to each refused command line lets the check below show that refusal
    // happens before any log file is opened.
    args.push_back("--log-file");
    args.push_back(log.string());
    const auto r = installer(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    // Three stderr lines: the error, a second line left unchecked, and the usage line. -h and
    // --help also end with status 2 here.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("error: ")) << r.err;
    EXPECT_EQ(lines[2], "Usage: installer [OPTIONS]");
    EXPECT_FALSE(fs::exists(log));
  }
  // Invalid bytes are shown replaced.
  EXPECT_NE(installer({"--language", "\xff"}).err.find("'\xEF\xBF\xBD'"), std::string::npos);
}

TEST_F(StartupTest, AGivenLogFileGetsItsFoldersAndIsTruncated) {
  const fs::path log = machine_.root() / "a" / "b" / "run.json";
  auto with_log = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--log-file", log.string()};
    args.insert(args.end(), kNotInstalledArgs.begin(), kNotInstalledArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return installer(args);
  };
  // Folders a/b do not exist yet and are created for the log file.
  auto r = with_log({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kIdentityAndNotInstalled);
  auto lines = lines_of(testing::read_all(log));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines.back().find(R"("message":"Error while running installer: )"), std::string::npos);

  // After the file is filled with junk, the next run's five JSON lines, starting with "{", show
  // that the file is truncated rather than appended to.
  testing::write_file(log, std::string(10000, 'x') + "\n");
  r = with_log({});
  lines = lines_of(testing::read_all(log));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines.front().starts_with("{")) << lines.front();

  // At level error, both stdout and the file keep only the final error line.
  r = with_log({"--log-level", "error"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNotInstalledError);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(testing::read_all(log)).size(), 1u);
  EXPECT_TRUE(log_files().empty());  // no default log file besides
}

TEST_F(StartupTest, ALogFolderThatCannotBeMadeLeavesTheTextOutput) {
  // A plain file where a folder is needed makes creating the log folder fail.
  const fs::path blocker = machine_.scratch() / "plain-file";
  testing::write_file(blocker, "x");
  const fs::path log = blocker / "sub" / "run.json";
  std::vector<std::string> args = {"--log-file", log.string()};
  args.insert(args.end(), kNotInstalledArgs.begin(), kNotInstalledArgs.end());
  const auto r = installer(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kIdentityAndNotInstalled);
  // Both failures are reported on stderr, the folder first and then the file, while the run goes
  // on with text output and the usual status 1.
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(lines[0].starts_with("Failed to create log file directory " + log.string() +
                                   " with error DirectoryCreate"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Failed to create log file " + log.string() +
                                   " with error FileCreate"))
      << lines[1];
}

// Status 7 for a run without arguments is the child's own normal exit; each broken case ends with
// status 101 and its own stderr message.
TEST_F(StartupTest, FailuresNobodyCanTakeEndTheProcessWith101) {
  auto r = run(INSTALLER_RUNTIME_CHILD, {"throw-main"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "Fatal error: main task broke\n");
  r = run(INSTALLER_RUNTIME_CHILD, {"throw-detached"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "task failed: detached task broke\n");
  r = run(INSTALLER_RUNTIME_CHILD, {"promise-outside"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "spawn_promise called outside the runtime\n");
  r = run(INSTALLER_RUNTIME_CHILD, {});
  EXPECT_EQ(r.status, 7);

  // The fault makes thread start fail with errno 11, shown in the C locale text. The runtime fails
  // before anything is printed or logged, so stdout is empty and no log file exists.
  r = installer({}, {{"INSTALLER_FAULTS", "runtime.thread_start=11"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed building the runtime: Resource temporarily unavailable (os error 11)\n");
  EXPECT_TRUE(log_files().empty());
}

}  // namespace
}  // namespace installer
