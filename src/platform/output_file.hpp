// Files written at a name given from outside for the process's test hooks
// (the record of its calls, the window's widget file). As a log file's name
// (File::create_output), such a name is never followed when it holds a link,
// never waited on when it holds a pipe, and what is not a regular file there
// is never removed or replaced.
#pragma once

#include <string_view>

#include "platform/fs.hpp"

namespace installer::platform {

// Writes `content` to the file at `path` as File::create_output opens it: a
// regular file is emptied first, a link at the name is replaced by a new file
// and never written through, a character device is written as it is, and a
// pipe, a socket or a folder stays and is refused without waiting for a reader.
// Asks for no fault (platform/faults.hpp), so that the calls of a run are the
// same with the hook and without it.
OsResult<void> write_output_file(const Path& path, std::string_view content);

// As write_file_atomic (a new sibling renamed over the name), but only a
// regular file or a link at the name is replaced (the link itself, never what
// it names); a pipe, a socket, a device or a folder there stays and is refused
// ("not a regular file", EISDIR) before anything is written.
OsResult<void> replace_output_file(const Path& path, std::string_view content);

}  // namespace installer::platform
