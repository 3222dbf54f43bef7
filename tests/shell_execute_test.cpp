/*
 * Tests shell_execute, split_command_line and batch_file_running against scripted programs planted
 * in a fresh machine root. The fixture plants an opener script. A test points the opener variable
 * at it through ScopedEnv, calls shell_execute, waits for the marker file the script touches, and
 * then reads back the argument lists it recorded. Every call, whether it fails or not, also lands
 * in the list returned by shell_execute_requests, which the tests compare field by field. Batch
 * files go instead to a planted cmd.exe with "/c", and batch_file_running is checked against
 * RunningBatchFile processes started through differently spelled paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/faults.hpp"
#include "platform/shell_execute.hpp"
#include "platform/win32_codes.hpp"
#include "support/fresh_machine.hpp"
#include "support/running_batch.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace win32 = platform::win32;
using platform::shell_execute;
using platform::ShellExecuteRequest;
using testing::ScopedEnv;

// Each test gets its own machine root and its own opener script, so recorded calls and marker
// files never carry over between tests.
class ShellExecuteTest : public ::testing::Test {
 protected:
  // The script records its arguments before it touches "opened". Once "opened" exists, calls.txt
  // is therefore complete, and wait_for_calls relies on that order.
  ShellExecuteTest() : opener_(machine.scratch() / "opener") {
    testing::plant_scripted_program(opener_, "record calls.txt\ntouch opened\n");
  }

  // Polls until the marker exists, then parses the recorded calls. EXPECT rather than ASSERT lets
  // a timeout still return whatever was recorded, and the callers' ASSERT_EQ on the call count
  // then stops the test.
  std::vector<testing::RecordedCall> wait_for_calls(const fs::path& done,
                                                     const fs::path& calls) {
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(done); }));
    return testing::recorded_calls(calls);
  }

  // Must stay declared before opener_. Members are built in declaration order, and the
  // constructor's initializer for opener_ already calls machine.scratch().
  testing::FreshMachineRoot machine;
  fs::path opener_;
};

TEST_F(ShellExecuteTest, OpensAFileWithTheDesktopsOpenerAndRecordsIt) {
  // The variable is set only for this test's scope and is restored when env is destroyed.
  ScopedEnv env(std::string(platform::kShellOpenerVariable), opener_.string());
  // The space in the file name checks that the path reaches the opener as one argument, not two.
  const fs::path log = machine.scratch() / "install log.json";
  std::ofstream(log) << "{}";
  const auto result = shell_execute("open", log.string(), "", "", platform::kSwShow);
  // As with ShellExecute, a value above 32 means the program was started.
  EXPECT_GT(result.value, 32);
  EXPECT_EQ(result.last_error, 0u);
  const auto calls = wait_for_calls(opener_.parent_path() / "opened", opener_.parent_path() / "calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  // Exactly one argument, the unchanged path, even though it contains a space.
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{log.string()});
  // The request log stores the show command as its number, 5 for kSwShow here, together with the
  // value the call returned.
  EXPECT_EQ(platform::shell_execute_requests(),
            (std::vector<ShellExecuteRequest>{{"open", log.string(), "", "", 5, result.value}}));
}

// A web address is no file: the opener gets it as its one argument.
TEST_F(ShellExecuteTest, OpensAWebAddressWithTheDesktopsOpener) {
  ScopedEnv env(std::string(platform::kShellOpenerVariable), opener_.string());
  // An upper-case scheme and a space in the query check that the address is recognised regardless
  // of case and is passed on unsplit.
  const std::string address = "HTTPS://www.quindle-global.example/en/services/support.html?a b";
  // A raw show command of 1 is accepted and recorded as given.
  const auto result = shell_execute("open", address, "", "", 1);
  EXPECT_GT(result.value, 32);
  const auto calls = wait_for_calls(opener_.parent_path() / "opened", opener_.parent_path() / "calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{address});
  EXPECT_EQ(platform::shell_execute_requests(),
            (std::vector<ShellExecuteRequest>{{"open", address, "", "", 1, result.value}}));

  // Without an opener nothing starts; a look-alike without "//" stays a (missing) file.
  ScopedEnv none(std::string(platform::kShellOpenerVariable), "");
  // 31 is the same value the next test pairs with kErrorNoAssociation when no opener is
  // configured.
  EXPECT_EQ(shell_execute("open", "http://x.example/", "", "", 1).value, 31);
  EXPECT_EQ(shell_execute("open", "http:x.example", "", "", 1).value, 2);
}

TEST_F(ShellExecuteTest, FailsWithoutStartingAnything) {
  const fs::path log = machine.scratch() / "log.json";
  std::ofstream(log) << "{}";
  struct Case {
    const char* what;
    // nullopt unsets the variable, while "" sets it to empty. The cases check that both fail the
    // same way.
    std::optional<std::string> opener;
    std::string verb;
    std::string file;
    std::int64_t value;
    std::uint32_t last_error;
  };
  // The "missing file" case expects 2 with kErrorFileNotFound. The others expect 31 with
  // kErrorNoAssociation: an empty opener, no opener and no display, and a verb other than "open"
  // even though an opener is set.
  const Case cases[] = {
      {"missing file", opener_.string(), "open", (machine.scratch() / "gone.json").string(), 2,
       win32::kErrorFileNotFound},
      {"no opener", "", "open", log.string(), 31, win32::kErrorNoAssociation},
      {"no desktop", std::nullopt, "open", log.string(), 31, win32::kErrorNoAssociation},
      {"other verb", opener_.string(), "edit", log.string(), 31, win32::kErrorNoAssociation},
  };
  // Both display variables stay cleared for the whole loop, so the nullopt case runs with neither
  // an opener variable nor a display.
  ScopedEnv no_x11("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const Case& c : cases) {
    // Declared inside the loop, so each case's setting is undone before the next case starts.
    ScopedEnv env(std::string(platform::kShellOpenerVariable), c.opener);
    const auto result = shell_execute(c.verb, c.file, "", "", platform::kSwShow);
    EXPECT_EQ(result.value, c.value) << c.what;
    EXPECT_EQ(result.last_error, c.last_error) << c.what;
  }
  // Failed calls are recorded too: one request per case.
  EXPECT_EQ(platform::shell_execute_requests().size(), std::size(cases));
  // The opener never ran, not even in the two cases where the variable pointed at it.
  EXPECT_FALSE(fs::exists(opener_.parent_path() / "calls.txt"));
}

TEST_F(ShellExecuteTest, RunsBatchFilesInTheCommandProcessor) {
  // The planted cmd.exe records its arguments to cmd-calls.txt and then touches cmd-ran, in the
  // same order as the opener script.
  const fs::path cmd = testing::plant_system_program("cmd.exe", "record cmd-calls.txt\ntouch cmd-ran\n");
  const fs::path script = machine.scratch() / "pellora-2026.1.0.bat";
  std::ofstream(script) << "@echo off\r\n";
  // Two quoted paths containing spaces and backslashes exercise the same splitting rules as
  // split_command_line.
  const std::string params =
      R"("C:\Program Files\Quindle\Pellora 2026.1" "C:\Program Files\Quindle")";
  const auto result = shell_execute("open", script.string(), params, "", platform::kSwHide);
  EXPECT_GT(result.value, 32);
  const auto calls = wait_for_calls(cmd.parent_path() / "cmd-ran", cmd.parent_path() / "cmd-calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  // After "/c" and the script come the parameters, split with their quotes removed. The
  // backslashes stay because none of them comes before a quote: "C:\Program Files\Quindle" becomes
  // C:\Program Files\Quindle.
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"/c", script.string(), R"(C:\Program Files\Quindle\Pellora 2026.1)",
                                      R"(C:\Program Files\Quindle)"}));
  EXPECT_EQ(platform::shell_execute_requests().back().show_command, platform::kSwHide);

  // With the command processor gone, the batch file cannot be run, and the call gives 31 as in the
  // no-association cases.
  fs::remove(cmd);
  EXPECT_EQ(shell_execute("open", script.string(), "", "", 0).value, 31);
}

TEST_F(ShellExecuteTest, SplitsParametersAsWindowsPrograms) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"("" x)", {"", "x"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(ab"c d"ef)", {"abc def"}},
  };
  // The case text is streamed into each failure message, so a failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(platform::split_command_line(c.text), c.args) << c.text;
}

TEST_F(ShellExecuteTest, InjectedFault) {
  ScopedEnv env(std::string(platform::kShellOpenerVariable), opener_.string());
  const fs::path log = machine.scratch() / "log.json";
  std::ofstream(log) << "{}";
  {
    // With fault code 5, both the value and last_error come back as 5.
    platform::faults::ScopedFault fault("shell.execute", 5);
    const auto result = shell_execute("open", log.string(), "", "", 5);
    EXPECT_EQ(result.value, 5);
    EXPECT_EQ(result.last_error, 5u);
  }
  {
    // With fault code 1155, the value is 0 and last_error carries 1155.
    platform::faults::ScopedFault fault("shell.execute", 1155);
    const auto result = shell_execute("open", log.string(), "", "", 5);
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(result.last_error, 1155u);
  }
  // An injected fault returns before anything is started, so the opener recorded nothing.
  EXPECT_FALSE(fs::exists(opener_.parent_path() / "calls.txt"));
}

// Whether a command processor runs a batch file now: one that was started
// for exactly that file ("/c" and the file, as the shell starts batch files),
// and only while it runs.
TEST_F(ShellExecuteTest, TellsWhetherABatchFileRuns) {
  const fs::path script = machine.scratch() / "clean up" / "script.bat";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "@echo off\r\n";
  // Nothing has been started yet, so the query must be false.
  EXPECT_FALSE(platform::batch_file_running(script));
  // Starts a command processor with "/c" and the script. It runs until end() is called or it goes
  // out of scope.
  testing::RunningBatchFile cmd(script);
  EXPECT_TRUE(platform::batch_file_running(script));
  // Only the exact file matches, not a sibling script or the folder that contains it.
  EXPECT_FALSE(platform::batch_file_running(script.parent_path() / "other.bat"));
  EXPECT_FALSE(platform::batch_file_running(script.parent_path()));
  EXPECT_FALSE(platform::batch_file_running(machine.scratch() / "clean"));
  // The process ends asynchronously, so the test polls for up to 60 seconds instead of checking
  // once.
  cmd.end();
  EXPECT_TRUE(testing::wait_until([&] { return !platform::batch_file_running(script); },
                                  std::chrono::seconds(60)));
}

// A command processor runs a batch file by whatever path reaches it: the
// script is told by its file (a linked folder, "/./", a link to the file, a
// path relative to that process's own working directory), or by its name in
// its folder once it has deleted itself; a file of the same name elsewhere is
// another script.
TEST_F(ShellExecuteTest, TellsABatchFileByItsFileNotItsSpelling) {
  const fs::path folder = machine.scratch() / "clean up";
  const fs::path script = folder / "script.bat";
  const fs::path elsewhere = machine.scratch() / "elsewhere" / "script.bat";
  const fs::path linked = machine.scratch() / "linked";
  const auto write = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "@echo off\r\n";
  };
  write(script);
  write(elsewhere);
  // The linked folder and the file link give two more spellings that reach the same script.
  fs::create_directory_symlink(folder, linked);
  fs::create_symlink(script, machine.scratch() / "alias.bat");
  struct Case {
    const char* name;
    fs::path started;            // the path the command processor was given
    fs::path working_directory;  // its own, when not the test's
    fs::path asked;              // the path asked about
    bool running;
    bool deleted = false;        // the script deletes itself once started
  };
  const Case cases[] = {
      {"started through a linked folder", linked / "script.bat", {}, script, true},
      {"asked through a linked folder", script, {}, linked / "script.bat", true},
      {"started with /./", machine.scratch() / "." / "clean up" / "script.bat", {}, script, true},
      {"asked with /./", script, {}, folder / "." / "script.bat", true},
      {"started through a link to the file", machine.scratch() / "alias.bat", {}, script, true},
      {"started relative to its working directory", "script.bat", folder, script, true},
      {"relative to a working directory through a link", "script.bat", linked, script, true},
      {"deleted, started through a linked folder", linked / "script.bat", {}, script, true, true},
      {"a file of the same name elsewhere", elsewhere, {}, script, false},
      {"the same name relative to another working directory", "script.bat", elsewhere.parent_path(), script,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path the process actually reaches. A relative start is joined to its working directory,
    // so "script.bat" with folder becomes folder/"script.bat".
    const fs::path runs = c.started.is_absolute() ? c.started : c.working_directory / c.started;
    // The previous case's process must be gone; otherwise this false result could come from it,
    // and ASSERT stops the loop.
    ASSERT_FALSE(platform::batch_file_running(c.asked));
    testing::RunningBatchFile cmd(c.started, c.working_directory);
    // The actual file is removed only after the start, so the process still runs while the asked
    // path no longer exists.
    if (c.deleted) fs::remove(script);
    // However it was spelled, the path the process reaches is always recognised.
    EXPECT_TRUE(platform::batch_file_running(runs));
    // The last two cases start a different file with the same name, so asking about script must be
    // false.
    EXPECT_EQ(platform::batch_file_running(c.asked), c.running);
    cmd.end();
    ASSERT_TRUE(testing::wait_until([&] { return !platform::batch_file_running(runs); },
                                    std::chrono::seconds(60)));
    // Recreates the deleted script so the later cases still find it.
    if (c.deleted) write(script);
  }
}

}  // namespace
}  // namespace installer
