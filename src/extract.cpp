/*
 * Unpacks the release into one directory without any record or registry step: every program file
 * first, then the folders, resources and archives of a configuration built for that directory. The
 * first failing step ends the whole run.
 */
#include "extract.hpp"

#include <vector>

#include "base/log.hpp"
#include "install_config_builders.hpp"
#include "installer_data/unarchive.hpp"
#include "json.hpp"
#include "payload.hpp"

namespace installer {

namespace {

constexpr std::string_view kTarget = "installer::install";

// Whether `path` is `base` or lies below it, compared by whole components.
bool starts_with_dir(const Path& path, const Path& base) {
  // Components are compared one by one, so base C:\a matches C:\a\b but not C:\ab; an empty final
  // component of base, from a trailing separator, is skipped.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a final separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// The layout of the release's product for a directory: its resources,
// directories and archives, without names, log file or inputs.
InstallConfig extraction_config(const Path& target) {
  InstallConfig config;
  config.install_dir = target;
  // Language and product are fixed; only install_dir depends on the call.
  config.language = Language::EN;
  config.products = {Product::Pellora};
  return with_archives(with_directories(with_resources(std::move(config))));
}

Result<void> create_target_directories(const InstallConfig& config, const Path& target) {
  LOG_INFO(kTarget, "Creating directories");
  for (const Directory& directory : config.directories) {
    // Only directories configured for exactly this target are created; all others are skipped.
    if (directory.target != target) continue;
    for (const Path& folder : directory.folders) {
      TRY(create_dir_checked(join_name(target, folder.native())));
      LOG_INFO(kTarget, "Directory {} created", json::debug_path(folder));
    }
  }
  return {};
}

Result<void> copy_target_resources(const InstallConfig& config, const Path& target) {
  LOG_INFO(kTarget, "Copying products resources");
  for (const Resource& resource : config.resources) {
    // Resources whose directory is the target or lies below it are copied into their own
    // directory.
    if (!starts_with_dir(resource.target_dir, target)) continue;
    const auto files = TRY(find_resource_files(resource.files));
    TRY(extract_payload_files(payload_entries(files), resource.target_dir, false));
  }
  return {};
}

}  // namespace

Result<void> extract_all_to_directory(const Path& target) {
  std::vector<PayloadEntry> program_files;
  program_files.reserve(PROGRAM_FILES.size());
  // The payload's table is copied into entries of name and data before unpacking.
  for (const PayloadFile& file : PROGRAM_FILES) program_files.push_back({file.name, file.data});
  TRY(extract_payload_files(program_files, target, true));

  const InstallConfig config = extraction_config(target);
  TRY(create_target_directories(config, target));
  TRY(copy_target_resources(config, target));
  TRY(extract_archives(config, true, false));
  return {};
}

}  // namespace installer
