// Small path operations shared by the install and the removal steps: the
// directory prefixes of relative names, the removal of one empty directory and
// of one file that may already be gone.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"

namespace installer {

// True when the text holds a character that no Windows path holds: a control
// character (below 0x20) or one of " < > | * ?. The colon of a drive and the
// separators pass. Such a path cannot name a folder there, and a double quote
// would end a quoted command-line argument and start another.
bool forbidden_in_windows_paths(std::string_view text);

// The directory prefixes of one relative name: for "a/b/c.txt" (or "a\b\c.txt")
// "a" and "a/b". Drive, root, "." and ".." components are dropped, so the result
// is always relative; the last component is left out when it is a name. Each
// component is taken as text with invalid sequences replaced.
std::vector<std::string> path_components(const Path& path);

// The prefixes of every name, each once, deepest first: sorted by character
// count, longest first, and texts of equal length in byte order.
std::vector<std::string> parent_directories(std::span<const std::string> names);
std::vector<std::string> parent_directories(std::span<const std::string_view> names);

// Sorts texts by their number of characters, longest first, keeping the order
// of texts of equal length, and drops each text equal to the one before it.
void sort_longest_first_unique(std::vector<std::string>& texts);

// Removes one directory when it is empty; never recursive. A missing directory
// is success; a directory that holds anything is left and is success too.
Result<void> remove_directory_tree_if_empty(const Path& path);

// The same operation under the name that the start-menu removal uses.
inline Result<void> remove_empty_directories(const Path& path) {
  return remove_directory_tree_if_empty(path);
}

// Appends to `out`, for each name in order, the text of `dir` joined with the
// name (an absolute name replaces the directory).
void join_names_onto_dir(const Path& dir, std::span<const std::string> names,
                         std::vector<std::string>& out);

// Deletes a file. A path whose metadata cannot be read counts as already gone
// (logged, success); a failed deletion is `FileDeletion`.
Result<void> delete_file_if_exists(const Path& path);

// Removal below a base folder that a record names, where others may have
// planted links. The base is opened as it is (links in its own path are
// followed: the base is checked elsewhere); below it the folders of `name` (a
// relative name, either separator, "." ignored) are walked one at a time from
// the open base and a link is never followed: a link on the way fails the
// entry with ELOOP. A missing folder on the way or a missing entry is success
// (logged as the path calls above log it). The empty name, and a "..", are
// refused with EINVAL.

// The folder that the removal below `base` opens: the base's own name
// resolved, links in it followed (the folders above an installation, and the
// base itself, are the user's choice); the name as it is when it leads nowhere
// (a base that is gone). The check for programs that hold files below a base
// looks under this folder, so that a link above an installation hides none of
// them, while below it no link is followed there either.
Path resolved_base(const Path& base);

// Deletes the file `name` below `base`. A link as the last name is removed
// itself, never what it names; anything else that is not a regular file (a
// folder, a device, a pipe, a socket) is left and fails (EISDIR for a folder,
// "not a regular file" otherwise). Failures are `FileDeletion` of the joined
// path, and are not logged here (the caller reports them).
Result<void> delete_file_below(const Path& base, std::string_view name);

// Whether `entry` is the name under which the file system writes a new file
// `name` until it is whole (".<name>.<16 hex digits>.tmp"): what a run that
// died while writing it leaves beside it.
bool unfinished_file_name(std::string_view entry, std::string_view name);

// Deletes what runs that died while writing the file `name` below `base`
// left beside it: regular files whose names `unfinished_file_name` gives for
// it, reached without following a link (anything else stays). Failures as
// delete_file_below's; a missing folder is success.
Result<void> delete_unfinished_files_below(const Path& base, std::string_view name);

// Removes the folder `name` below `base` when it is empty, as
// remove_directory_tree_if_empty does, with its log lines. A folder that holds
// anything stays (success). Anything at the name that is not a folder (a file,
// or a link, even to a folder) is left: an `Io` failure with ENOTDIR.
Result<void> remove_directory_below_if_empty(const Path& base, std::string_view name);

// Removes the entry `name` below `base` by its own type, a link not followed:
// a folder as remove_directory_below_if_empty, anything else as
// delete_file_below.
Result<void> remove_entry_below(const Path& base, std::string_view name);

}  // namespace installer
