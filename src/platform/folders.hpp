// Single folders: one directory made without its parents, a private folder
// for files that others must not replace, and the free space of a volume.
//
// Fault injection (platform/faults.hpp), codes are system error codes (errno):
//   "folders.create_directory"   create_directory fails
//   "folders.create_private"     create_private_directory fails
//   "folders.free_bytes"         volume_free_bytes fails (the code as a Win32 error)
#pragma once

#include <cstdint>
#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace installer::platform {

// Creates one directory; its parent must exist. An existing name fails
// (AlreadyExists), as CreateDirectoryW does.
Expected<void, OsError> create_directory(const Path& path);

// Creates a new folder inside `parent` that only this user can enter (mode
// 0700 here), under a fresh random name beginning with `prefix` and ending in
// a random part of the form private_directory_suffix tells; never an existing
// folder. Returns its path.
Expected<Path, OsError> create_private_directory(const Path& parent, std::string_view prefix);

// Whether `suffix` has the form of the random part that
// create_private_directory puts after its prefix: here six ASCII letters and
// digits, at least one digit, one lower-case and one upper-case letter among
// them, so that no word ("backup") and no number has it.
bool private_directory_suffix(std::string_view suffix);

// The total number of free bytes of the volume that holds `directory` (all
// free space, not what the caller's quota leaves), as GetDiskFreeSpaceExW gives
// it in its last output; a failure is the Win32 error of the call.
Expected<std::uint64_t, std::uint32_t> volume_free_bytes(const Path& directory);

}  // namespace installer::platform
