// The shell's "open" (ShellExecuteW): opens a file with the program the desktop
// associates with it, without waiting for that program.
//
// - A batch file (".bat", ".cmd") runs in the machine root's command processor:
//   system_program("cmd") with "/c", the file and the parameters split by the
//   Windows command-line rules.
// - Any other file goes to the desktop's opener: the program named by
//   INSTALLER_SHELL_OPENER (absolute path; set but empty means none), else
//   /usr/bin/xdg-open when a desktop session is there (DISPLAY or
//   WAYLAND_DISPLAY set). The opener gets the file as its only argument.
// - A web address ("http://" or "https://", the scheme in any case) is no
//   file: it goes to the desktop's opener as its only argument, unchecked.
// Programs are started directly, never through a shell, on their own (see
// start_process), in `directory` when one is given.
//
// Every request is recorded, with its outcome, in
// <machine root>/Platform/ShellExecute.log, one line per request: verb, file,
// parameters, directory, show command and result, separated by tabs, each text
// with "\\", tab, line feed and carriage return escaped as "\\\\", "\\t", "\\n",
// "\\r". shell_execute_requests() reads them back.
//
// Fault injection (platform/faults.hpp): "shell.execute" with a Win32 error
// number e: the call returns e as its value when e <= 32 (else 0) and e as the
// last error, without starting anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"

namespace installer::platform {

inline constexpr std::string_view kShellOpenerVariable = "INSTALLER_SHELL_OPENER";

inline constexpr int kSwHide = 0;
inline constexpr int kSwShow = 5;

// Values of ShellExecuteW at or below 32 are errors.
inline constexpr std::int64_t kSeErrFileNotFound = 2;   // SE_ERR_FNF
inline constexpr std::int64_t kSeErrAccessDenied = 5;   // SE_ERR_ACCESSDENIED
inline constexpr std::int64_t kSeErrNoAssociation = 31;  // SE_ERR_NOASSOC
inline constexpr std::int64_t kShellExecuteStarted = 42;  // any value above 32 means success

struct ShellExecuteResult {
  std::int64_t value = 0;        // the HINSTANCE value: > 32 on success
  std::uint32_t last_error = 0;  // GetLastError() after the call
};

// ShellExecuteW(no window, verb, file, parameters, directory, show). Texts are
// UTF-8; an empty verb means "open", empty parameters or directory mean none.
// Results: started (> 32, last error 0); a file that does not exist: 2 with
// ERROR_FILE_NOT_FOUND; a verb other than "open", or no program to open the
// file with: 31 with ERROR_NO_ASSOCIATION; a program that cannot be started:
// its Win32 error as value (when <= 32, else 0) and last error.
ShellExecuteResult shell_execute(std::string_view verb, std::string_view file,
                                 std::string_view parameters, std::string_view directory,
                                 int show_command);

// Whether a command processor runs the batch file `script` now: a process
// started for it as shell_execute starts batch files, whose arguments are "/c"
// and a path of that file. On Windows this is an enumeration of the processes
// with their command lines; here the processes of /proc whose program is the
// machine root's cmd stand-in (its file name "cmd" or "cmd.exe") and whose
// first two arguments are "/c" and the path. The path is told by what it
// names, not by its spelling: the same file reached through a link, spelled
// with "/./", or relative to that process's working directory is the same
// script (device and inode compared; nothing is opened), and so is the same
// name in the same folder (a script that has just deleted itself on its last
// line). A process that has ended (even one not yet collected) runs nothing.
// Asks no fault.
bool batch_file_running(const Path& script);

// A recorded request (for tests and inspection).
struct ShellExecuteRequest {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show_command = 0;
  std::int64_t result = 0;

  bool operator==(const ShellExecuteRequest&) const = default;
};

// The requests recorded in the machine root, oldest first.
std::vector<ShellExecuteRequest> shell_execute_requests();

// Splits a parameter text as Windows programs split their command line
// (CommandLineToArgvW rules: blanks separate, double quotes group, 2n
// backslashes before a quote give n backslashes, 2n+1 give n and a literal quote).
std::vector<std::string> split_command_line(std::string_view text);

}  // namespace installer::platform
