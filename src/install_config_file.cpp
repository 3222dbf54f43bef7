#include "install_config_file.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

// Beside the record, in the same directory, so the rename replaces it in one step.
constexpr std::string_view kNewFileSuffix = ".new";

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

  auto file = TRY(platform::File::create(new_path), with_path<Error::FileCreate>(path));

  // Anything that goes wrong from here on removes the new file; the old record stays.
  auto discard = [&](Error e) -> Result<void> {
    (void)file.close();
    (void)platform::remove_file(new_path);
    return fail(std::move(e));
  };

  json::FileSink sink(file);
  auto written = serialize_install_config(config, sink);
  if (written) written = sink.flush();
  if (!written) return discard(Error::JsonError{written.error()});
  if (auto synced = file.sync(); !synced) {
    return discard(Error::JsonError{json::io_error(synced.error())});
  }
  if (auto closed = file.close(); !closed) {
    return discard(Error::JsonError{json::io_error(closed.error())});
  }
  if (auto renamed = platform::rename(new_path, path); !renamed) {
    return discard(Error::FileCreate{renamed.error(), path});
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

}  // namespace installer
