// The files that the installer carries: every program file and resource file
// is one Zstandard frame in the executable's read-only data, described by
// constant tables that the release build step generates. This module looks
// rows up by name and turns frames into files on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "payload_tables.hpp"
#include "product.hpp"

namespace installer {

struct InstallConfig;

// A looked-up row: views of its name, frame and unpacked size (no copy).
using PayloadFileRef = PayloadFile;

// What extraction needs of a row: its name, its frame and, when known, the
// size of the unpacked file (a frame that decodes to another length fails).
struct PayloadEntry {
  std::string_view name;
  std::span<const std::uint8_t> data;
  std::optional<std::uint64_t> size = std::nullopt;
};

// One row per requested name, in the order of `names`; names match exactly
// (same bytes, case and separators included). The first name without a row
// fails the whole lookup with `Resource("Could not find binary")`.
Result<std::vector<PayloadFileRef>> find_payload_files(std::span<const PayloadFile> table,
                                                       std::span<const std::string> names);
Result<std::vector<PayloadFileRef>> find_program_files(std::span<const std::string> names);
Result<std::vector<PayloadFileRef>> find_resource_files(std::span<const std::string> names);

// The entries of looked-up rows.
std::vector<PayloadEntry> payload_entries(std::span<const PayloadFileRef> files);

// Creates the directories of `files` below `target_dir` and writes every file,
// each frame decoded as a stream straight into its file. The files are decoded
// on several threads at once (one per processor, at most 8, fewer when the
// frames need large decoder windows; INSTALLER_WORKERS fixes the number, see
// platform/system.hpp), largest frames first; the call returns when all are
// done. Frames that lie in a read-only mapping of a file (the program's own
// image) are read from the file, so their pages are never mapped and never
// have to be given back. What it logs and reports does not depend on the threads: each file's
// lines come out together and in list order, on the calling thread. Every
// directory and file is attempted; when any failed, the result is
// `PathCreationErrors` with the text of each failure in list order (folders
// first), and the files that could be written stay. With
// `install_redistributable` the runtime redistributable is run first (its
// outcome is only logged).
Result<void> extract_payload_files(std::span<const PayloadEntry> files, const Path& target_dir,
                                   bool install_redistributable);

// Writes one file of a payload below `target` (the opened target directory,
// whose path is `target_dir`), for a caller that extracts files one by one,
// possibly on several threads, each with a decoder of its own. The file's
// folders are walked from the target one name at a time without following a
// link (a link, a file in the way, an absolute name or a "." or ".." component
// fails with `FileCreate`; a link above the target, in the path the user
// chose, is followed). The frame is decoded into a new file beside the name,
// its length compared with the entry's size, and the new file renamed over the
// name only when all went well, so a failure keeps the file that stood there.
// The folders must exist. When `source` holds the frame (a mapped file, such as
// the program's image), the frame is read from the file rather than from
// memory.
Result<void> extract_payload_file(const platform::Directory& target, const Path& target_dir,
                                  const PayloadEntry& file, FrameDecoder& decoder,
                                  const platform::MappedFile* source = nullptr);

// Names relative to one directory: an installation directory with its program
// file names, a resource's target directory with its resource names, an
// archive's target directory with its entries.
struct FilesInDir {
  Path dir;
  std::span<const std::string> names;
};

// Writes the files of every resource into its directory, in order, from the
// rows of `table`: a directory that cannot be read is created first (failure:
// `DirectoryCreate`); an unknown name or a failed extraction stops the
// operation with that error.
Result<void> copy_product_resources(std::span<const FilesInDir> resources,
                                    std::span<const PayloadFile> table = RESOURCE_FILES);
// The same for the resources of a configuration.
Result<void> copy_product_resources(const InstallConfig& config,
                                    std::span<const PayloadFile> table = RESOURCE_FILES);

// The installed product binaries among the given files: each name joined onto
// its directory, in the order given, kept when the path ends with a name of
// `binaries` compared as whole components ("bx.dll" does not match "x.dll").
// Duplicates stay.
std::vector<Path> installed_binary_paths(std::span<const FilesInDir> groups,
                                         std::span<const std::string_view> binaries = EXECUTABLE_FILE_NAMES);
// The installed product binaries of a configuration: its program files in the
// installation directory, then each resource's files, then each archive's
// entries; each below its directory as the removal reaches it (resolved_base),
// for the lock checks of the runs and of the pages.
std::vector<Path> installed_binary_paths(const InstallConfig& config,
                                         std::span<const std::string_view> binaries = EXECUTABLE_FILE_NAMES);

}  // namespace installer
