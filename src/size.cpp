/*
 * Estimates the space an install needs and checks a target directory for the installation-path
 * view. required_space_kib sums payload, archive and executable sizes, and free_space_kib asks the
 * volume of the nearest existing ancestor. disk_space_info combines both with the writability and
 * emptiness probes into a DiskSpaceInfo. selection_space_info builds a throwaway InstallConfig for
 * the chosen products to get the required figure.
 */
#include "size.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "payload.hpp"
#include "platform/folders.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "windows_error.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::size";
constexpr std::uint64_t kKib = 1024;
// Added to every estimate.
constexpr std::uint64_t kReserveKib = 256;

bool existing_directory(const Path& path) {
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::Directory;
}

// The path or its nearest ancestor that is an existing directory.
std::optional<Path> existing_ancestor(const Path& path) {
  // Walks up from the path itself and stops with nothing at a root, where the parent equals the
  // path or no relative part is left.
  for (Path p = path;; p = p.parent_path()) {
    if (existing_directory(p)) return p;
    if (!p.has_relative_path() || p.parent_path() == p) return std::nullopt;
  }
}

}  // namespace

Result<std::uint64_t> required_space_kib(const InstallConfig& config, const PayloadTables& tables) {
  auto executable = platform::current_executable();
  if (!executable) return fail(Error::Io{executable.error()});
  auto meta = platform::metadata(*executable);
  if (!meta) return fail(Error::Io{meta.error()});
  // Each size is divided on its own, so every file loses its remainder: two files of 1500 bytes
  // count 1 KiB each, not 2 KiB together.
  std::uint64_t total = meta->size / kKib;
  // TRY returns the lookup's error at once, so one payload file that cannot be found fails the
  // whole estimate.
  for (const auto& file : TRY(find_payload_files(tables.program_files, config.files))) total += file.size / kKib;
  for (const Resource& resource : config.resources) {
    for (const auto& file : TRY(find_payload_files(tables.resource_files, resource.files))) {
      total += file.size / kKib;
    }
  }
  for (const Archive& archive : config.archives) total += archive.content_size / kKib;
  return total + kReserveKib;
}

std::optional<std::uint64_t> free_space_kib(const Path& path) {
  if (!path.is_absolute()) {
    LOG_INFO(kTarget, "path \u00B4{}\u00B4 is not absolute", path_text_lossy(path));
    return std::nullopt;
  }
  const auto dir = existing_ancestor(path);
  if (!dir) {
    LOG_ERROR(kTarget, "No ancestor of the directory {} doesn't exists", path_text_lossy(path));
    return std::nullopt;
  }
  auto free = platform::volume_free_bytes(*dir);
  if (!free) {
    // An unknown figure, never a known 0.
    if (free.error() != 0) {
      LOG_ERROR(kTarget, "Error while get disk space for directory {}: {}", path_text_lossy(*dir),
                windows_error_text(hresult_from_win32(free.error())));
    }
    return std::nullopt;
  }
  return *free / kKib;
}

bool is_directory_writable(const Path& path) {
  // The probe is a dot-folder named after the package id, and it must also be removable for the
  // directory to count as writable.
  const Path probe = path / fmt::format(".{}", package_id());
  if (!platform::create_directory(probe)) return false;
  // A probe that was created but could not be removed gives false and stays behind.
  return static_cast<bool>(platform::remove_directory(probe));
}

void disk_space_info(DiskSpaceInfo& info, const Path& path) {
  const auto free = free_space_kib(path);
  info.available_known = free.has_value();
  info.available_text = free ? format_kib(*free) : "-";
  // Unknown free space counts as 0 here, and 0 is never greater than an unsigned requirement, so
  // enough_space is false.
  info.enough_space = free.value_or(0) > info.required_kib;
  info.required_text = format_kib(info.required_kib);
  // The default directory may not exist yet. Writability is therefore probed on its nearest
  // existing ancestor, and the directory counts as valid exactly when that probe succeeds.
  if (path == default_install_dir()) {
    const auto dir = existing_ancestor(path);
    info.writable = dir && is_directory_writable(*dir);
    info.valid = info.writable;
    info.empty = true;
    return;
  }
  auto entries = platform::list_directory(path);
  // A directory that cannot be listed counts as empty.
  info.empty = !entries || entries->empty();
  info.valid = existing_directory(path);
  info.writable = is_directory_writable(path);
}

DiskSpaceInfo selection_space_info(const Path& path, std::span<const Product> products) {
  InstallConfig config;
  config.products.assign(products.begin(), products.end());
  config = with_resources(with_archives(with_files(std::move(config))));
  DiskSpaceInfo info;
  // Uses default, empty payload tables; a failed lookup gives a requirement of 0.
  info.required_kib = required_space_kib(config).value_or(0);
  disk_space_info(info, path);
  return info;
}

std::string format_kib(std::uint64_t kib) {
  const float value = static_cast<float>(kib);
  // Above 1048575 KiB the text is in GB, so 1572864 gives "1.50 GB". 1048575 stays in MB and
  // rounds to "1024.00 MB", and anything below 1024 is shown in KB.
  if (kib > 1048575) return fmt::format("{:.2f} GB", value / 1048576.0F);
  if (kib >= 1024) return fmt::format("{:.2f} MB", value / 1024.0F);
  return fmt::format("{:.2f} KB", value);
}

}  // namespace installer
