// Steps of the main task that come before any mode: the --dir and --log-file
// paths made absolute once, the check of --dir, and the extract road.
#pragma once

#include "base/paths.hpp"
#include "cli.hpp"
#include "error.hpp"

namespace installer {

// A relative --dir becomes absolute against the current directory (lexically,
// no links resolved); everything after uses that path.
void make_dir_absolute(InstallerArgs& args);

// A relative --log-file becomes absolute in the same way, before the log file
// is made, so that the name handed to the desktop's opener never reads as an
// option ("-x.log"). When the current directory cannot be told, the name is
// taken as "./<name>".
void make_log_file_absolute(InstallerArgs& args);

// A --dir holding a character that no Windows path holds (a control
// character, " < > | * ?) is refused before anything is written: no folder of
// that name can be made there, nor removed by the uninstall's script.
Result<void> check_dir(const InstallerArgs& args);

// With --extract: creates the target when it is missing (a failure is logged
// and extraction is tried all the same) and unpacks the release into it.
// Returns the exit code: 1 when the extraction failed, else 0.
int run_extract(const Path& target);

}  // namespace installer
