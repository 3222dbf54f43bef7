// A command processor that runs a batch file for as long as a test needs it:
// a scripted program (support/scripted_program.hpp) planted as the machine
// root's cmd and started as the shell starts batch files ("/c" and the file),
// that only waits, in `working_directory` when one is given (else in the
// test's own). It is ended with SIGKILL when the object goes.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/scripted_program.hpp"

namespace installer::testing {

class RunningBatchFile {
 public:
  explicit RunningBatchFile(const std::filesystem::path& script,
                            const std::filesystem::path& working_directory = {}) {
    platform::ProcessOptions options;
    // Planted once: planting again rewrites the script that a command
    // processor started just before may not have read yet.
    constexpr std::string_view kScript = "sleep 600000\n";
    const auto cmd = platform::machine_root() / "Windows" / "System32" / "cmd";
    options.program = std::filesystem::is_regular_file(cmd) && read_all(cmd.string() + ".script") == kScript
                          ? cmd
                          : plant_system_program("cmd", kScript);
    options.arguments = {"/c", script.string()};
    if (!working_directory.empty()) options.working_directory = working_directory;
    auto pid = platform::start_process(options);
    EXPECT_TRUE(pid) << script;
    if (pid) pid_ = *pid;
  }
  ~RunningBatchFile() { end(); }
  RunningBatchFile(const RunningBatchFile&) = delete;
  RunningBatchFile& operator=(const RunningBatchFile&) = delete;

  // Ends the command processor now (it stays a process until the system
  // collects it: wait for what the test looks at).
  void end() {
    if (pid_ != 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
    pid_ = 0;
  }

 private:
  std::uint32_t pid_ = 0;
};

}  // namespace installer::testing
