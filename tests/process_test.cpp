/*
 * Checks how the platform layer starts child processes, using scripted programs planted in a fresh
 * machine root. Arguments, working directory and added environment reach the child unchanged. Both
 * output streams are read together and kept to a bounded head and tail. Exit codes travel through
 * a per-run file named in INSTALLER_EXIT_CODE_FILE and count only when they agree with the wait
 * status. Start failures come back as OS errors, and system programs resolve under the root's
 * Windows/System32. Injected faults stand in for failing system calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "support/bounded_wait.hpp"
#include "support/fresh_machine.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using testing::FreshMachineRoot;
using testing::plant_scripted_program;
using testing::plant_system_program;
using testing::script_text;

// Each test gets its own FreshMachineRoot, so planted programs, records and leftover files never
// reach another test.
class ProcessTest : public ::testing::Test {
 protected:
  FreshMachineRoot machine;
};

TEST_F(ProcessTest, PassesArgumentsVerbatimAndRunsInTheWorkingDirectory) {
  const fs::path program = machine.scratch() / "bin" / "tool.exe";
  plant_scripted_program(program, "record calls.txt\n");
  const fs::path work = machine.scratch() / "work dir";
  fs::create_directories(work);
  // The list holds an empty string, quotes, trailing backslashes, a tab, a newline and shell
  // metacharacters. Joining them into one command line or passing them through a shell would
  // change what the child records.
  const std::vector<std::string> args = {
      "plain",         "with space",  "quote\"inside", "back\\slash\\", "",
      "ünïcödé ✓ 日本", "tab\there",  "line\nbreak",   "--x=\"a b\"",   "$HOME;|&*",
  };
  ProcessOptions options;
  options.program = program;
  options.arguments = args;
  options.working_directory = work;
  auto out = platform::run_process(options);
  ASSERT_TRUE(out) << platform::os_error_text(out.error());
  EXPECT_EQ(out->exit_code, 0);
  // The "record" step writes calls.txt next to the program, not into the working directory.
  const auto calls = testing::recorded_calls(program.parent_path() / "calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, args);
  EXPECT_EQ(fs::path(calls[0].working_directory), work);
}

TEST_F(ProcessTest, CapturesLargeOutputsOnBothStreamsWithoutDeadlock) {
  // 2 MB on standard error first: a starter that reads standard output to its
  // end before standard error would wait for ever.
  const std::string line(99, 'e');
  const fs::path program = machine.scratch() / "noisy";
  plant_scripted_program(program, "stderr-repeat 20000 " + line + "\\n\n" +
                                      "stdout-repeat 30000 0123456789\\n\n" +
                                      "stdout " + script_text(std::string("end\0\xFF", 5)) + "\n");
  ProcessOptions options;
  options.program = program;
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  // 20000 lines of 99 'e' plus a newline make 2,000,000 bytes. Stdout is 30000 × 11 bytes plus the
  // 5 raw bytes at the end, so the NUL and 0xFF come through unfiltered.
  EXPECT_EQ(out->stderr_bytes.size(), 20000u * 100u);
  EXPECT_EQ(out->stdout_bytes.size(), 30000u * 11u + 5u);
  EXPECT_EQ(out->stdout_bytes.substr(out->stdout_bytes.size() - 5), std::string("end\0\xFF", 5));
  EXPECT_EQ(out->stderr_bytes.substr(0, 100), line + "\n");
}

TEST_F(ProcessTest, AFloodOfOutputKeepsItsHeadAndTailInBoundedMemory) {
  // 12 MB on each stream: the first and the last MiB are kept, the rest counted.
  const std::string line(99, 'x');
  const fs::path program = machine.scratch() / "flood";
  plant_scripted_program(program, "stdout first\\n\nstdout-repeat 120000 " + line + "\\n\n" +
                                      "stderr-repeat 120000 " + line + "\\n\nstdout last\\n\n");
  ProcessOptions options;
  options.program = program;
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  // Stdout is "first\n" (6 bytes), 12,000,000 bytes of lines and "last\n" (5 bytes), 12,000,011 in
  // all. Keeping 2 MiB (2,097,152) drops 9,902,859 of them; stderr drops 9,902,848.
  const std::uint64_t total_out = 6 + 120000u * 100u + 5, total_err = 120000u * 100u;
  EXPECT_EQ(out->stdout_dropped, total_out - (2u << 20));
  EXPECT_EQ(out->stderr_dropped, total_err - (2u << 20));
  const std::string note = "\n[" + std::to_string(out->stdout_dropped) + " bytes of output left out]\n";
  ASSERT_EQ(out->stdout_bytes.size(), (2u << 20) + note.size());
  EXPECT_TRUE(out->stdout_bytes.starts_with("first\n" + line));
  // The note sits right after the first MiB kept, at offset 1,048,576, between the head and the
  // tail.
  EXPECT_EQ(out->stdout_bytes.substr(1 << 20, note.size()), note);
  EXPECT_TRUE(out->stdout_bytes.ends_with(line + "\nlast\n"));
  // Stderr gets its own note, so only an upper bound is checked.
  EXPECT_LE(out->stderr_bytes.size(), (2u << 20) + 64u);
}

TEST_F(ProcessTest, ANulInsideAnArgumentIsRefusedBeforeTheStart) {
  const fs::path program = machine.scratch() / "bin" / "tool.exe";
  plant_scripted_program(program, "record calls.txt\n");
  const std::string nul("a\0b", 3);
  const auto options = [&](auto change) {
    ProcessOptions o;
    o.program = program;
    change(o);
    return o;
  };
  struct Case {
    const char* what;
    ProcessOptions options;
  } cases[] = {
      {"argument", options([&](ProcessOptions& o) { o.arguments = {"ok", nul}; })},
      {"program", options([&](ProcessOptions& o) { o.program = Path(program.string() + nul); })},
      {"working directory", options([&](ProcessOptions& o) { o.working_directory = Path(nul); })},
      {"environment value", options([&](ProcessOptions& o) { o.environment = {{"NAME", nul}}; })},
  };
  for (const Case& c : cases) {
    // Each case fails with EINVAL in both run_process and start_process. The missing calls.txt
    // below shows that no child was started.
    auto run = platform::run_process(c.options);
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(platform::os_error_text(run.error()), "Invalid argument (os error 22)") << c.what;
    auto start = platform::start_process(c.options);
    ASSERT_FALSE(start) << c.what;
    EXPECT_EQ(platform::os_error_text(start.error()), "Invalid argument (os error 22)") << c.what;
  }
  EXPECT_FALSE(fs::exists(program.parent_path() / "calls.txt"));
}

TEST_F(ProcessTest, ExitCodesTravelThroughTheSideChannel) {
  struct Case {
    const char* script_code;
    std::int32_t expected;
  };
  // 256 and 3010 do not fit in an 8-bit wait status, so they can only arrive through the side
  // channel. "0xFFFFFFFF" comes back as -1 in 32 bits.
  const Case cases[] = {{"0", 0},       {"1", 1},      {"3010", 3010}, {"1603", 1603},
                        {"-1", -1},     {"256", 256},  {"0xFFFFFFFF", -1},
                        {"-2147483648", INT32_MIN}, {"1638", 1638}};
  const fs::path program = machine.scratch() / "exiter";
  for (const Case& c : cases) {
    plant_scripted_program(program, std::string("exit ") + c.script_code + "\n");
    ProcessOptions options;
    options.program = program;
    auto out = platform::run_process(options);
    ASSERT_TRUE(out) << c.script_code;
    EXPECT_EQ(out->exit_code, c.expected) << c.script_code;
  }
}

TEST_F(ProcessTest, OutputsCanGoToTheStartersOwnStreams) {
  const fs::path program = machine.scratch() / "loud";
  plant_scripted_program(program, "stdout (scripted program output)\\n\nexit 3010\n");
  ProcessOptions options;
  options.program = program;
  // With capture off, the child writes to the test's own streams, so stdout_bytes stays empty
  // while the exit code is still reported.
  options.capture_output = false;
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3010);
  EXPECT_EQ(out->stdout_bytes, "");
}

TEST_F(ProcessTest, ExitCodeFileIsFreshPerRunAndRemovedAfterwards) {
  const fs::path program = machine.scratch() / "env";
  // The child prints the value of the variable, which is the path of the file it is to write its
  // code to.
  plant_scripted_program(program, "stdout-env INSTALLER_EXIT_CODE_FILE\n");
  ProcessOptions options;
  options.program = program;
  auto first = platform::run_process(options);
  auto second = platform::run_process(options);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->stdout_bytes.empty());
  // Different paths show the file is new for each run. Neither path existing afterwards shows it
  // is removed.
  EXPECT_NE(first->stdout_bytes, second->stdout_bytes);
  EXPECT_FALSE(fs::exists(first->stdout_bytes));
  EXPECT_FALSE(fs::exists(second->stdout_bytes));
}

TEST_F(ProcessTest, APipeAtTheExitCodeFileIsNeverWaitedOn) {
  // A child replaces its exit-code file by a pipe: the starter neither waits
  // on it nor takes a code from it; reporting into a pipe does not wait either.
  const fs::path script = machine.scratch() / "swap.sh";
  std::ofstream(script) << "#!/bin/sh\nrm -f \"$INSTALLER_EXIT_CODE_FILE\"\n"
                           "mkfifo \"$INSTALLER_EXIT_CODE_FILE\"\n"
                           "echo \"$INSTALLER_EXIT_CODE_FILE\" > \"$0.fifo\"\nexit 5\n";
  fs::permissions(script, fs::perms::owner_all);
  ProcessOptions options;
  options.program = script;
  std::int32_t code = 0;
  // The script writes the pipe's path to "$0.fifo". This lambda reads it back for the helper,
  // which reports whether the run returned in time.
  const auto planted = [&] {
    std::string name;
    std::getline(std::ifstream(script.string() + ".fifo"), name);
    return std::vector<fs::path>{name};
  };
  ASSERT_TRUE(testing::returns_without_waiting_on(planted, [&] {
    auto out = platform::run_process(options);
    code = out ? out->exit_code : -100;
  }));
  // The pipe gives no code, so the ordinary exit status 5 is what counts.
  EXPECT_EQ(code, 5);

  const fs::path fifo = machine.scratch() / "code.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("INSTALLER_EXIT_CODE_FILE", fifo.c_str(), 1);
  int status = 0;
  const bool in_time = testing::returns_without_waiting_on({fifo}, [&] { status = platform::report_exit_code(3010); });
  ::unsetenv("INSTALLER_EXIT_CODE_FILE");
  ASSERT_TRUE(in_time);
  // Reporting 3010 returns its low byte, 194, as the status to exit with, even when the file is a
  // pipe that nobody reads.
  EXPECT_EQ(status, 3010 & 0xFF);
}

TEST_F(ProcessTest, ReportedCodeCountsOnlyWhenTheStatusAgrees) {
  // A child that writes 3010 but exits 0 ended with 0; one that wrote nothing
  // keeps its ordinary status.
  const fs::path script = machine.scratch() / "liar.sh";
  std::ofstream(script) << "#!/bin/sh\necho 3010 > \"$INSTALLER_EXIT_CODE_FILE\"\nexit $1\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path silent = machine.scratch() / "silent.sh";
  std::ofstream(silent) << "#!/bin/sh\nexit 7\n";
  fs::permissions(silent, fs::perms::owner_all);
  ProcessOptions options;
  options.program = script;
  options.arguments = {"0"};
  // The child wrote 3010 but exited 0, and 0 does not match 3010's low byte, so the file is
  // ignored.
  EXPECT_EQ(platform::run_process(options)->exit_code, 0);
  options.arguments = {std::to_string(3010 & 0xFF)};
  // Exiting 194, the low byte of 3010, agrees with the written code, so the full 3010 is reported.
  EXPECT_EQ(platform::run_process(options)->exit_code, 3010);
  options.program = silent;
  options.arguments = {};
  EXPECT_EQ(platform::run_process(options)->exit_code, 7);
}

TEST_F(ProcessTest, ChildEndedBySignalGetsAFailingCode) {
  const fs::path program = machine.scratch() / "crasher";
  plant_scripted_program(program, "stdout before\nabort\n");
  ProcessOptions options;
  options.program = program;
  // The child aborts; its working directory is set to scratch so any core file stays inside the
  // test machine.
  options.working_directory = machine.scratch();  // where a core dump would go
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  // A signal death becomes exit code 3, and output written before the signal is still kept.
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->stdout_bytes, "before");
  EXPECT_EQ(platform::exit_code_for_signal(SIGTERM), 1);
  EXPECT_EQ(platform::exit_code_for_signal(SIGKILL), 1);
  EXPECT_EQ(platform::exit_code_for_signal(SIGSEGV), static_cast<std::int32_t>(0xC0000005u));
  // 256 has a low byte of 0, which would read as success, so it maps to 1 instead. 3010 maps to
  // 194, and 0 stays 0.
  EXPECT_EQ(platform::exit_status_for(256), 1);
  EXPECT_EQ(platform::exit_status_for(3010), 3010 & 0xFF);
  EXPECT_EQ(platform::exit_status_for(0), 0);
}

TEST_F(ProcessTest, StandardInputIsClosed) {
  ProcessOptions options;
  // cat reads until end of input, so it can only finish with no output if its standard input is
  // closed.
  options.program = "/bin/cat";
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_bytes, "");
}

TEST_F(ProcessTest, ReturnsWhenTheProgramEndsEvenIfItsChildKeepsTheOutputs) {
  const auto start = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.program = "/bin/sh";
  // The background sleep keeps both pipes open for 5 seconds. The run must end when the shell
  // exits, not when the pipes reach end-of-file, hence the 4-second bound.
  options.arguments = {"-c", "sleep 5 & echo started"};
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(ProcessTest, AddsToTheEnvironment) {
  const fs::path program = machine.scratch() / "env";
  plant_scripted_program(program, "stdout-env INSTALLER_TEST_VALUE\nstdout |\nstdout-env "
                                  "INSTALLER_MACHINE_ROOT\n");
  ProcessOptions options;
  options.program = program;
  // The value holds a space and an "=", and it reaches the child whole.
  options.environment = {{"INSTALLER_TEST_VALUE", "a b=c"}};
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  // INSTALLER_MACHINE_ROOT is inherited from the test process, which shows that the given
  // variables add to the environment rather than replace it.
  EXPECT_EQ(out->stdout_bytes, "a b=c|" + machine.root().string());
}

TEST_F(ProcessTest, FailsToStartWithTheSystemError) {
  ProcessOptions options;
  options.program = machine.scratch() / "missing.exe";
  auto missing = platform::run_process(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().kind, platform::OsErrorKind::NotFound);

  const fs::path not_executable = machine.scratch() / "data.txt";
  std::ofstream(not_executable) << "text";
  options.program = not_executable;
  auto denied = platform::run_process(options);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, EACCES);

  plant_scripted_program(machine.scratch() / "ok", "");
  options.program = machine.scratch() / "ok";
  options.working_directory = machine.scratch() / "no such dir";
  auto bad_dir = platform::run_process(options);
  ASSERT_FALSE(bad_dir);
  // A working directory that does not exist is reported as ENOTDIR, not ENOENT.
  EXPECT_EQ(bad_dir.error().code, ENOTDIR);

  // The name resolves to a path under System32 even though nothing is planted there, so the
  // failure comes at start time as ENOENT.
  options.program = platform::system_program("icacls.exe");
  options.working_directory.reset();
  auto no_system = platform::run_process(options);
  ASSERT_FALSE(no_system);
  EXPECT_EQ(no_system.error().code, ENOENT);
}

TEST_F(ProcessTest, SystemProgramsResolveOnlyInTheSystemFolder) {
  const fs::path system32 = machine.root() / "Windows" / "System32";
  EXPECT_EQ(platform::system_program("icacls.exe"), system32 / "icacls.exe");
  EXPECT_EQ(platform::system_program("taskkill"), system32 / "taskkill");
  plant_system_program("taskkill.exe", "stdout killed\nexit 0\n");
  // A bare name maps to the plain path until a ".exe" file is planted, and then it resolves to
  // that file.
  EXPECT_EQ(platform::system_program("taskkill"), system32 / "taskkill.exe");
  // Empty names, dot names and names with any path separator give an empty path, so they cannot
  // reach outside System32.
  for (const char* bad : {"", ".", "..", "../evil.exe", "a/b.exe", "a\\b.exe"}) {
    EXPECT_TRUE(platform::system_program(bad).empty()) << bad;
  }
  ProcessOptions options;
  options.program = platform::system_program("taskkill");
  options.arguments = {"/PID", "1", "/F"};
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "killed");
}

TEST_F(ProcessTest, StartsWithoutWaiting) {
  const fs::path program = machine.scratch() / "background";
  plant_scripted_program(program, "record calls.txt\nsleep 1500\ntouch done\n");
  const fs::path work = machine.scratch();
  ProcessOptions options;
  options.program = program;
  options.arguments = {"a b", "c"};
  options.working_directory = work;
  auto pid = platform::start_process(options);
  ASSERT_TRUE(pid) << platform::os_error_text(pid.error());
  EXPECT_GT(*pid, 0u);
  // The script sleeps before creating "done", so its absence shows that start_process returned
  // without waiting. wait_until then polls until the child finishes.
  EXPECT_FALSE(fs::exists(work / "done"));  // not waited for
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(work / "done"); }));
  const auto calls = testing::recorded_calls(work / "calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(fs::path(calls[0].working_directory), work);

  // A missing program still fails inside start_process with ENOENT, so start errors reach the
  // caller right away.
  options.program = machine.scratch() / "missing";
  auto missing = platform::start_process(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(ProcessTest, ReportsTheRunningExecutable) {
  auto exe = platform::current_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "installer_tests");
  EXPECT_GT(platform::current_process_id(), 0u);
}

TEST_F(ProcessTest, InjectedFaultsFailTheOperations) {
  const fs::path program = machine.scratch() / "ok";
  plant_scripted_program(program, "touch ran\n");
  ProcessOptions options;
  options.program = program;
  {
    // The spawn fault fires before any child runs, which is why "ran" must not exist.
    platform::faults::ScopedFault fault("process.spawn", EACCES);
    auto r = platform::run_process(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EACCES);
    EXPECT_FALSE(fs::exists(program.parent_path() / "ran"));
  }
  {
    // With a count of 1, only the first wait fails with EINTR, and the next run succeeds.
    platform::faults::ScopedFault fault("process.wait", EINTR, 1);
    auto r = platform::run_process(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EINTR);
    EXPECT_TRUE(platform::run_process(options));
  }
  {
    platform::faults::ScopedFault fault("process.start", ENOMEM);
    auto r = platform::start_process(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOMEM);
  }
  {
    platform::faults::ScopedFault fault("process.current_executable", ENOENT);
    EXPECT_FALSE(platform::current_executable());
  }
}

}  // namespace
}  // namespace installer
