// Processes: start a program with an argument list (never through a shell),
// wait for it, capture both outputs, and get its 32-bit exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace installer::platform {

// Exit codes wider than 8 bits (3010, 1603, -1) travel through a side channel:
// the starter sets this variable in the child's environment to a fresh file
// path; a child that wants a full 32-bit code writes it there in decimal text
// before it exits. The starter reads it after the exit and removes the file.
// Without that file the exit status is the ordinary one.
inline constexpr std::string_view kExitCodeFileVariable = "INSTALLER_EXIT_CODE_FILE";

struct ProcessOptions {
  Path program;                                // run as given; no search path
  std::vector<std::string> arguments;          // without the program itself
  std::optional<Path> working_directory;       // the caller's when none
  bool no_window = true;                       // CREATE_NO_WINDOW on Windows; no effect here
  std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
};

struct ProcessOutput {
  std::int32_t exit_code = 0;
  std::string stdout_bytes;  // raw bytes as the program wrote them
  std::string stderr_bytes;
};

// Starts the program with standard input closed, waits for its end without a
// time limit and returns its exit code and both outputs. Fails when the
// program cannot be started.
Expected<ProcessOutput, OsError> run_process(const ProcessOptions& options);

// The path of a system program ("msiexec.exe", "icacls.exe", "taskkill", "cmd")
// in the machine root's system folder. Never resolved through the current
// directory or a search path.
Path system_program(std::string_view name);

// For programs of the project that stand in for Windows programs: reports a
// 32-bit exit code through the side channel (when the starter offered one) and
// returns the value to hand to exit().
int report_exit_code(std::int32_t code);

}  // namespace installer::platform
