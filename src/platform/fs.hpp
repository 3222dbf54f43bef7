// Files and directories.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace installer::platform {

template <class T>
using OsResult = Expected<T, OsError>;

// Every call that takes a path refuses one with a NUL byte in it (EINVAL)
// before the system sees it: the system would read the path up to the NUL
// and act on another name.

struct Metadata;

// An open file. Closed when destroyed.
class File {
 public:
  File() = default;

  // Opens for writing, creating the file when missing and emptying it when
  // present. A link planted at the name is never followed: the name is
  // replaced by a new file, so nothing outside the name is written. As Windows
  // runs a file by its name, a file named "*.exe" is made executable.
  static OsResult<File> create(const Path& path);
  // As create for a regular file or a link at the name (a log file, say);
  // anything else there is never removed or replaced: a character device (the
  // null device, a terminal) is opened for writing as it is, and a pipe, a
  // socket, a block device or a directory is refused ("not a regular file",
  // EISDIR) without waiting for a reader and without writing to it.
  static OsResult<File> create_output(const Path& path);
  // Creates a new file ("*.exe" executable, as above); fails when the name exists.
  static OsResult<File> create_new(const Path& path);
  // Opens a regular file for reading. Anything else at the name (a pipe, a
  // device, a socket) is refused without waiting for it: "not a regular file".
  static OsResult<File> open_read(const Path& path);

  bool is_open() const { return fd_.valid(); }
  OsResult<void> write_all(const void* data, std::size_t size);
  // Reads up to size bytes; 0 at the end of the file.
  OsResult<std::size_t> read(void* data, std::size_t size);
  OsResult<std::uint64_t> size() const;
  // The metadata of the open file itself, whatever its name now.
  OsResult<Metadata> metadata() const;
  // Flushes the content to the disk.
  OsResult<void> sync();
  OsResult<void> close();

 private:
  friend class Directory;
  explicit File(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// A directory held open, for work below it that never follows a symbolic
// link: the extraction of a payload walks from its target directory with it,
// so a link planted below the target cannot send a file elsewhere.
class Directory {
 public:
  Directory() = default;

  // Opens a directory by its path. Links in the path are followed: the path
  // is the caller's choice.
  static OsResult<Directory> open(const Path& path);

  // The directory reached from this one through `components` (plain names),
  // one name at a time, never following a link: a link there fails with
  // ELOOP, a file with ENOTDIR; ".", ".." and empty names fail with EINVAL.
  // With `create`, missing directories are made on the way.
  OsResult<Directory> open_below(std::span<const std::string> components, bool create) const;

  // Creates a new, empty file in this directory under a fresh name made from
  // `name` (".<name>.<random>.tmp"; "*.exe" executable as File::create does).
  // Returns the file and its name.
  OsResult<std::pair<File, std::string>> create_temporary(std::string_view name) const;

  // Renames `from` to `to` within this directory, replacing what `to` names
  // (a file or a link; a directory there is refused with EISDIR).
  OsResult<void> rename(std::string_view from, std::string_view to) const;
  // Removes the entry `name` of this directory that is not a directory: a
  // link is removed itself, never what it names (fault "fs.remove_file").
  OsResult<void> remove_file(std::string_view name) const;
  // Removes the empty directory `name` of this directory; a link there is
  // not followed and fails with ENOTDIR (fault "fs.remove_directory").
  OsResult<void> remove_directory(std::string_view name) const;
  // The metadata of the entry `name` itself, a link not followed (fault
  // "fs.metadata").
  OsResult<Metadata> entry_metadata(std::string_view name) const;
  // The names in this directory, without "." and ".." (fault "fs.list_directory").
  OsResult<std::vector<std::string>> list() const;

 private:
  explicit Directory(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

enum class FileType : std::uint8_t { File, Directory, Symlink, Other };

struct Metadata {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  // The file's identity (its volume and its number there) and its last
  // write, in nanoseconds since 1970: together they tell the same unchanged
  // file from one written or put in its place since.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
};

// Metadata of the path itself (links are not followed).
OsResult<Metadata> symlink_metadata(const Path& path);
// Metadata of what the path names (links are followed).
OsResult<Metadata> metadata(const Path& path);

// Creates a directory and every missing parent; an existing directory is
// success. A file standing where a parent should be gives ENOTDIR (the answer
// for the asked path), a file at the path itself EEXIST.
OsResult<void> create_directories(const Path& path);
// Removes one empty directory.
OsResult<void> remove_directory(const Path& path);
// Removes a directory and everything below it (links are removed, not followed).
OsResult<void> remove_directory_all(const Path& path);
OsResult<void> remove_file(const Path& path);
// Renames, replacing the target when it exists.
OsResult<void> rename(const Path& from, const Path& to);
// Copies a file as the system's file copy does, as one operation (fault
// "fs.copy_file"): the content goes into a new file beside `to`, which is then
// renamed over `to`, so a file at `to` (even a running program) is replaced,
// never emptied, and a failed or cancelled copy leaves `to` as it was and
// nothing of its own. `cancel`, when given, is looked at between chunks; a set
// flag ends the copy with ECANCELED. Copying a file onto itself (the same
// device and inode, also through another name) is refused with EINVAL and
// changes nothing. Returns the number of bytes copied.
OsResult<std::uint64_t> copy_file(const Path& from, const Path& to,
                                  const std::atomic<bool>* cancel = nullptr);
// The names in a directory (without "." and "..").
OsResult<std::vector<std::string>> list_directory(const Path& path);
OsResult<Path> canonicalize(const Path& path);
// `path` joined onto the current directory when it is relative, lexically: no
// link is resolved and nothing need exist.
OsResult<Path> absolute(const Path& path);
// The content of a regular file; with `limit`, at most its first `limit` bytes.
OsResult<std::string> read_file(const Path& path, std::size_t limit = SIZE_MAX);
// Writes a whole file through a new file beside it and a rename, so the old
// content stays until the new one is complete.
OsResult<void> write_file_atomic(const Path& path, std::string_view content);

// Whether two paths name the same file (device and inode; links followed).
// A path that does not exist names no file: false.
OsResult<bool> same_file(const Path& a, const Path& b);

// Fault injection (platform/faults.hpp), codes are system error codes (errno):
//   "fs.create_file", "fs.write", "fs.read", "fs.sync", "fs.rename",
//   "fs.open_read", "fs.metadata" (metadata and symlink_metadata),
//   "fs.create_directories", "fs.remove_directory", "fs.remove_file",
//   "fs.list_directory", "fs.canonicalize", "fs.absolute", "fs.copy_file",
//   "fs.same_file".

}  // namespace installer::platform
