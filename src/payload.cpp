#include "payload.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "directories_utils.hpp"
#include "install_config.hpp"
#include "redistributable.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::install";

// The components of a path, the root left out.
std::vector<std::string> components_of(const Path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part.has_root_directory() || part.empty()) continue;
    parts.push_back(part.native());
  }
  return parts;
}

bool ends_with_components(const std::vector<std::string>& have,
                          const std::vector<std::string>& want) {
  if (want.empty() || have.size() < want.size()) return false;
  return std::equal(want.rbegin(), want.rend(), have.rbegin());
}

}  // namespace

Result<std::vector<PayloadFileRef>> find_payload_files(std::span<const PayloadFile> table,
                                                       std::span<const std::string> names) {
  std::vector<PayloadFileRef> found;
  found.reserve(names.size());
  for (const std::string& name : names) {
    const PayloadFile* hit = nullptr;
    for (const PayloadFile& row : table) {
      if (row.name == name) {
        hit = &row;
        break;
      }
    }
    if (!hit) return fail(Error::Resource{"Could not find binary"});
    found.push_back(*hit);
  }
  return found;
}

Result<std::vector<PayloadFileRef>> find_program_files(std::span<const std::string> names) {
  return find_payload_files(PROGRAM_FILES, names);
}

Result<std::vector<PayloadFileRef>> find_resource_files(std::span<const std::string> names) {
  return find_payload_files(RESOURCE_FILES, names);
}

std::vector<PayloadEntry> payload_entries(std::span<const PayloadFileRef> files) {
  std::vector<PayloadEntry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) entries.push_back({f.name, f.data, f.size});
  return entries;
}

Result<void> extract_payload_file(const platform::Directory& target, const Path& target_dir,
                                  const PayloadEntry& file, FrameDecoder& decoder) {
  const Path path = join_name(target_dir, file.name);
  std::vector<std::string> components = split_name(file.name);
  if (components.empty() || name_is_absolute(file.name)) {
    return fail(Error::FileCreate{platform::os_error_invalid_input(), path});
  }
  const std::string name = std::move(components.back());
  components.pop_back();
  auto dir = target.open_below(components, false);
  if (!dir) return fail(Error::FileCreate{dir.error(), path});
  return decoder.decompress_into(*dir, name, file.data, file.size, path);
}

Result<void> extract_payload_files(std::span<const PayloadEntry> files, const Path& target_dir,
                                   bool install_redistributable) {
  if (install_redistributable) {
    LOG_INFO(kTarget, "Install redistributable");
    ::installer::install_redistributable(target_dir, true);
  }
  LOG_INFO(kTarget, "Creating installation directory structure");
  std::vector<std::string_view> names;
  names.reserve(files.size());
  for (const auto& f : files) names.push_back(f.name);

  std::vector<std::string> errors;
  const std::vector<std::string> dirs = parent_directories(std::span<const std::string_view>(names));
  // The target itself is the user's choice (links in its path are followed);
  // everything below it is walked without following a link.
  if (!dirs.empty()) {
    if (auto created = create_dir_checked(target_dir); !created) {
      std::string text = fmt_error(created.error());
      LOG_ERROR(kTarget, "Could not create {} directory: {}", path_text_lossy(target_dir), text);
      errors.push_back(std::move(text));
    }
  }
  auto target = platform::Directory::open(target_dir);
  for (const std::string& dir : dirs) {
    auto created = target ? target->open_below(split_name(dir), true)
                          : Expected<platform::Directory, OsError>(fail(target.error()));
    if (!created) {
      std::string text = fmt_error(Error::DirectoryCreate{created.error(), join_name(target_dir, dir)});
      LOG_ERROR(kTarget, "Could not create {} directory: {}", dir, text);
      errors.push_back(std::move(text));
    }
  }
  FrameDecoder decoder;
  for (const auto& file : files) {
    LOG_INFO(kTarget, "Unpacking installer file: {}", file.name);
    auto written = target ? extract_payload_file(*target, target_dir, file, decoder)
                          : Result<void>(fail(Error::FileCreate{target.error(),
                                                                join_name(target_dir, file.name)}));
    if (!written) {
      std::string text = fmt_error(written.error());
      LOG_ERROR(kTarget, "Could not create file {}", text);
      errors.push_back(std::move(text));
    }
  }
  if (!errors.empty()) return fail(Error::PathCreationErrors{std::move(errors)});
  return {};
}

Result<void> copy_product_resources(std::span<const FilesInDir> resources) {
  LOG_INFO(kTarget, "Copying product resources");
  if (resources.empty()) {
    LOG_INFO(kTarget, "No resources to extract");
    return {};
  }
  for (const FilesInDir& resource : resources) {
    const std::string shown = path_text_lossy(resource.dir);
    if (!platform::metadata(resource.dir)) {
      LOG_INFO(kTarget, "Creating resources directory: {}", shown);
      if (auto created = create_dir_checked(resource.dir); !created) return created;
    }
    const std::vector<PayloadFileRef> files = TRY(find_resource_files(resource.names));
    const std::vector<PayloadEntry> entries = payload_entries(files);
    if (auto extracted = extract_payload_files(entries, resource.dir, false); !extracted) {
      return extracted;
    }
    LOG_INFO(kTarget, "Resource copied to {}", shown);
  }
  return {};
}

Result<void> copy_product_resources(const InstallConfig& config) {
  std::vector<FilesInDir> resources;
  resources.reserve(config.resources.size());
  for (const Resource& r : config.resources) resources.push_back({r.target_dir, r.files});
  return copy_product_resources(resources);
}

std::vector<Path> installed_binary_paths(const InstallConfig& config,
                                         std::span<const std::string_view> binaries) {
  std::vector<FilesInDir> groups;
  groups.push_back({config.install_dir, config.files});
  for (const Resource& r : config.resources) groups.push_back({r.target_dir, r.files});
  for (const Archive& a : config.archives) groups.push_back({a.target_dir, a.content});
  return installed_binary_paths(groups, binaries);
}

std::vector<Path> installed_binary_paths(std::span<const FilesInDir> groups,
                                         std::span<const std::string_view> binaries) {
  std::vector<std::vector<std::string>> wanted;
  wanted.reserve(binaries.size());
  for (std::string_view binary : binaries) wanted.push_back(split_name(binary));
  std::vector<Path> kept;
  for (const FilesInDir& group : groups) {
    for (const std::string& name : group.names) {
      Path candidate = join_name(group.dir, name);
      const std::vector<std::string> have = components_of(candidate);
      for (const auto& want : wanted) {
        if (ends_with_components(have, want)) {
          kept.push_back(std::move(candidate));
          break;
        }
      }
    }
  }
  return kept;
}

}  // namespace installer
