// Archive files that lie beside the installer: the line-framed format and its
// reader, and the step that unpacks the archives of an installation record.
//
// The format is a stream of lines (each up to and including its LF byte):
//   "|qd_directory_name|" name "|qd_archive_end|\n"        a directory entry
//   "|qd_file_name|" name "|qd_archive_end|\n"             a file entry, then
//   "|qd_file_content|" Zstandard bytes "|qd_archive_end|\n"  its content
// A name or content may span several lines; every LF inside belongs to it, and
// a line without a marker after a complete file name is content.
#pragma once

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"

namespace installer {

// Unpacks the archive file at `archive_path` into `archive.target_dir`. Every
// entry name is checked before anything is made for it: a name that is empty,
// absolute, has a drive, a ".." component or a NUL byte, or whose folder
// resolves outside the target (through a link), is refused. An entry that the
// file leaves unfinished is an error; its temporary ".qdziptmp" file is
// removed. What was unpacked before a failure stays.
Expected<void, FileError> unarchive_file(const Archive& archive, const Path& archive_path);

// Unpacks the archives of the record from the folder of the running
// executable, in order. With `only_under_install_dir` only those whose target
// lies in the installation directory. Every missing archive file is reported
// at once (`MissingInstallerData`) before anything is unpacked; a failing
// archive stops the step (`InstallerDataError`).
Result<void> extract_archives(const InstallConfig& config, bool only_under_install_dir,
                              bool log_copy);

}  // namespace installer
