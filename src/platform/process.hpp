// Processes: start a program with an argument list (never through a shell),
// wait for it, capture both outputs, and get its 32-bit exit code.
//
// Fault injection (platform/faults.hpp), codes are system error codes (errno):
//   "process.spawn"               run_process cannot start the program
//   "process.wait"                run_process cannot wait for the program (it is
//                                 still waited for, so no process is left behind)
//   "process.start"               start_process cannot start the program
//   "process.current_executable"  current_executable fails
#pragma once

#include <cstddef>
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
// the starter sets this variable in the child's environment to the path of a
// fresh empty file; a child that wants a full 32-bit code writes it there in
// decimal text and exits with exit_status_for(code) (what report_exit_code does).
// The starter reads the file after the exit and removes it. The code in the file
// counts only when the child ended normally with that status; otherwise (no
// file, an empty file, another status) the exit status is the ordinary one, and
// a child ended by a signal gets the code Windows gives such an end (see
// exit_code_for_signal).
inline constexpr std::string_view kExitCodeFileVariable = "INSTALLER_EXIT_CODE_FILE";

struct ProcessOptions {
  Path program;                                // run as given; no search path
  std::vector<std::string> arguments;          // without the program itself
  std::optional<Path> working_directory;       // the caller's when none
  bool no_window = true;                       // CREATE_NO_WINDOW on Windows; no effect here
  std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
  bool inherit_environment = true;  // false: the child gets `environment` alone
  // Captures standard output and standard error (run_process); when false the
  // child writes to this process's own outputs. start_process never captures:
  // its child's outputs go to the null device.
  bool capture_output = true;
};

// What is kept of each captured output: its first and its last bytes. Output
// between them is counted and left out, and a line in the text says so
// ("\n[N bytes of output left out]\n" between the two parts), so a program
// that floods its output cannot exhaust the memory.
inline constexpr std::size_t kOutputHeadBytes = 1 << 20;
inline constexpr std::size_t kOutputTailBytes = 1 << 20;

struct ProcessOutput {
  std::int32_t exit_code = 0;
  std::string stdout_bytes;  // raw bytes as the program wrote them (bounded, see above)
  std::string stderr_bytes;
  std::uint64_t stdout_dropped = 0;  // bytes left out of stdout_bytes
  std::uint64_t stderr_dropped = 0;
};

// Starts the program with standard input from the null device, waits for its
// end without a time limit and returns its exit code and both outputs (read
// until the program has ended; output written afterwards by programs it left
// running is not waited for). The child inherits no open file of this process
// besides its three standard streams. Fails when the program cannot be started:
// not found (ENOENT), not executable (EACCES, ENOEXEC), a working directory
// that is not a directory (ENOTDIR), or a NUL byte in the program's path, the
// working directory, an argument or an environment entry: EINVAL, before
// anything starts.
Expected<ProcessOutput, OsError> run_process(const ProcessOptions& options);

// Starts the program without waiting for it (as the shell's open does): it runs
// on its own, in a session of its own, with its standard streams on the null
// device, and is never a child to be waited for. Returns its process id once it
// runs the program, or the error why it could not be started.
Expected<std::uint32_t, OsError> start_process(const ProcessOptions& options);

// The path of a system program ("msiexec.exe", "icacls.exe", "taskkill", "cmd")
// in the machine root's system folder <machine root>/Windows/System32. Never
// resolved through the current directory or a search path. A name without an
// extension also finds "<name>.exe" there, as Windows does. A name that is not a
// plain file name (separators, "." or "..") gives an empty path, which no start
// accepts.
Path system_program(std::string_view name);

// The exit status a child ends with when it reports `code` through the side
// channel: the low 8 bits, or 1 when they are 0 but the code is not, so that a
// failure never looks like success to a starter that reads the status alone.
int exit_status_for(std::int32_t code);

// The exit code of a child ended by a signal: the code Windows gives the like
// end (1 for a termination request, 3 for abort, 0xC0000005 for an access
// violation, ...); never 0.
std::int32_t exit_code_for_signal(int signal_number);

// For programs of the project that stand in for Windows programs: reports a
// 32-bit exit code through the side channel (when the starter offered one) and
// returns the value to hand to exit().
int report_exit_code(std::int32_t code);

// GetCurrentProcessId.
std::uint32_t current_process_id();

// The path of the running executable.
Expected<Path, OsError> current_executable();
// Makes current_executable answer `path` in this process (nothing: the real
// one again), so that a test can give the installer a small executable to copy
// and a folder of its own beside it.
void set_current_executable_for_testing(std::optional<Path> path);

}  // namespace installer::platform
