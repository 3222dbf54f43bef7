/*
 * Writes the installation record and reads it back, and remembers which records this process
 * itself wrote or found. A write goes to a sibling file with ".new" appended, which is synced,
 * closed and renamed over the record; any failure on the way removes only the new file. After a
 * successful write, and in remember_found_install_config, a process-wide map stores the record's
 * device, inode, size and modification time under its canonical folder. is_own_install_config
 * compares a record's metadata against that entry, so it can only answer true after one of those
 * two calls for the folder. forget_own_install_configs empties the map.
 */
#include "install_config_file.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

// Beside the record, in the same directory, so the rename replaces it in one step.
constexpr std::string_view kNewFileSuffix = ".new";

// What tells a record from one put in its place or written to since.
struct RecordState {
  // Device and inode tell a different file renamed over the name from the one remembered, even
  // when its size and time happen to match.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // Size and modification time catch writes made in place to the same file.
  std::int64_t modified_ns = 0;
  bool operator==(const RecordState&) const = default;
};

RecordState state_of(const platform::Metadata& meta) {
  return {meta.device, meta.inode, meta.size, meta.modified_ns};
}

// The run's own records by canonical folder.
struct OwnRecords {
  std::mutex mutex;
  std::map<Path, RecordState> by_folder;
};

// A function-local static: one map per process, built on first use and shared by all threads under
// its mutex.
OwnRecords& own_records() {
  static OwnRecords records;
  return records;
}

// Remembers `record`, a regular file's metadata, as the own record of
// `install_dir`; anything else, or nothing, leaves the folder without one.
void remember(const Path& install_dir, const std::optional<platform::Metadata>& record) {
  OwnRecords& records = own_records();
  const std::lock_guard lock(records.mutex);
  // A directory, a link or a missing record erases the entry, so is_own_install_config is false
  // for that folder afterwards.
  if (record && record->type == platform::FileType::File) {
    // Each write of the run's own replaces the previous state for the folder.
    records.by_folder.insert_or_assign(install_dir, state_of(*record));
  } else {
    records.by_folder.erase(install_dir);
  }
}

}  // namespace

std::string install_config_error_text(const InstallConfigError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, InstallConfigError::CanonicalizeDir>) {
          return fmt::format("installation configuration dir `{}` can not be canonicalized: `{}`",
                             v.path, platform::os_error_text(v.source));
        } else if constexpr (std::is_same_v<V, InstallConfigError::OpenFile>) {
          return fmt::format("installation configuration file `{}` can not be opened: `{}`", v.path,
                             platform::os_error_text(v.source));
        } else {
          return fmt::format("installation configuration file `{}` can not be deserialized: `{}`",
                             v.path, json_error_text(v.source));
        }
      },
      e.value);
}

Result<void> write_install_config_json(const Path& install_dir, const InstallConfig& config) {
  const Path path = install_dir / kInstallConfigFileName;
  Path new_path = path;
  new_path += kNewFileSuffix;

  // A create failure is reported with the record's path, not the ".new" path.
  auto file = TRY(platform::File::create(new_path), with_path<Error::FileCreate>(path));

  // Anything that goes wrong from here on removes the new file; the old record stays.
  auto discard = [&](Error e) -> Result<void> {
    (void)file.close();
    (void)platform::remove_file(new_path);
    return fail(std::move(e));
  };

  json::FileSink sink(file);
  auto written = serialize_install_config(config, sink);
  // The flush only runs when serializing succeeded, so the first failure is the one reported.
  if (written) written = sink.flush();
  if (!written) return discard(Error::JsonError{written.error()});
  // Synced before the rename, so the record that replaces the old one is already on disk.
  if (auto synced = file.sync(); !synced) {
    return discard(Error::JsonError{json::io_error(synced.error())});
  }
  // The file as written: its name may be another file's by the time it is
  // looked at again.
  auto written_meta = file.metadata();
  if (auto closed = file.close(); !closed) {
    return discard(Error::JsonError{json::io_error(closed.error())});
  }
  // The rename stays within one directory, so the old record is replaced in a single step or left
  // as it was.
  if (auto renamed = platform::rename(new_path, path); !renamed) {
    return discard(Error::FileCreate{renamed.error(), path});
  }
  // When the folder cannot be made canonical, nothing is remembered, yet the write still counts as
  // a success.
  if (auto canonical = platform::canonicalize(install_dir)) {
    remember(*canonical, written_meta ? std::optional(*written_meta) : std::nullopt);
  }
  return {};
}

Expected<InstallConfig, InstallConfigError> read_install_config(const Path& dir) {
  auto canonical = platform::canonicalize(dir);
  if (!canonical) {
    return fail(InstallConfigError::CanonicalizeDir{path_text_lossy(dir), canonical.error()});
  }
  const Path path = *canonical / kInstallConfigFileName;
  auto file = platform::File::open_read(path);
  if (!file) return fail(InstallConfigError::OpenFile{path_text_lossy(path), file.error()});
  json::FileSource source(*file);
  auto config = visit_install_config(source);
  (void)file->close();
  if (!config) return fail(InstallConfigError::Deserialize{path_text_lossy(path), config.error()});
  return std::move(*config);
}

void remember_found_install_config(const Path& install_dir) {
  auto dir = platform::Directory::open(install_dir);
  if (!dir) return;
  auto record = dir->entry_metadata(kInstallConfigFileName);
  // NotFound means there is no record, which clears the folder's entry. Any other error returns
  // and leaves the memory as it was.
  if (!record && record.error().kind != platform::OsErrorKind::NotFound) return;
  remember(install_dir, record ? std::optional(*record) : std::nullopt);
}

bool is_own_install_config(const Path& install_dir, const platform::Metadata& record) {
  if (record.type != platform::FileType::File) return false;
  OwnRecords& records = own_records();
  const std::lock_guard lock(records.mutex);
  const auto own = records.by_folder.find(install_dir);
  // All four fields must match. For example, an equal inode with a larger size means the file was
  // written to, so it is not the run's own.
  return own != records.by_folder.end() && own->second == state_of(record);
}

void forget_own_install_configs() {
  OwnRecords& records = own_records();
  const std::lock_guard lock(records.mutex);
  records.by_folder.clear();
}

}  // namespace installer
