#include "install_config_check.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "json_error.hpp"
#include "platform/fs.hpp"
#include "release_identity.hpp"

namespace installer {

namespace {

constexpr std::string_view kTarget = "installer::action";

// Why the record is refused, in words that name the field and the entry.
using Refusal = std::optional<std::string>;

// A name that stays below the directory it is joined onto and names something
// in it (not the directory itself).
bool names_entry_below(std::string_view name) {
  return name_stays_below(name) && !split_name(name).empty();
}

// A file name without any folder.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

// The path without "." parts and without a final separator; ".." parts stay.
Path normal(const Path& path) {
  Path out = path.lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

bool has_parent_part(const Path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// Whether `path` is `base` or lies below it, compared by components.
bool lies_in(const Path& path, const Path& base) {
  const Path p = normal(path);
  const Path b = normal(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

Refusal check_names(std::string_view where, std::span<const std::string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names_entry_below(names[i])) {
      return fmt::format("{} entry {}: {} does not name an entry inside its directory", where, i,
                         json::debug_text(names[i]));
    }
  }
  return std::nullopt;
}

// The folders a record may name as the base of one kind of entry (resources,
// archives or directories): its installation directory and the folders the
// release's rows of that kind produce for it. A folder that rows of another kind
// name is no base: the directory rows name the ProgramData folder itself, which
// holds other vendors' files.
class AllowedBases {
 public:
  AllowedBases(const InstallConfig& config, std::vector<Path> folders)
      : install_dir_(config.install_dir), folders_(std::move(folders)) {}

  Refusal check(std::string_view where, const Path& dir) const {
    if (dir.is_absolute() && !has_parent_part(dir)) {
      if (lies_in(dir, install_dir_)) return std::nullopt;
      const Path n = normal(dir);
      for (const auto& folder : folders_) {
        if (n == folder) return std::nullopt;
      }
    }
    return fmt::format("{}: {} lies outside the installation directory and the release's folders",
                       where, json::debug_path(dir));
  }

 private:
  Path install_dir_;
  std::vector<Path> folders_;
};

// The bases of each kind, from what the release's tables make for the record.
struct KindBases {
  AllowedBases resources;
  AllowedBases archives;
  AllowedBases directories;

  KindBases(const InstallConfig& config, const InstallConfig& reference)
      : resources(config, folders_of(reference.resources, &Resource::target_dir)),
        archives(config, folders_of(reference.archives, &Archive::target_dir)),
        directories(config, folders_of(reference.directories, &Directory::target)) {}

 private:
  template <class T>
  static std::vector<Path> folders_of(const std::vector<T>& rows, Path T::*base) {
    std::vector<Path> folders;
    folders.reserve(rows.size());
    for (const auto& row : rows) folders.push_back(normal(row.*base));
    return folders;
  }
};

Refusal check_layout(const InstallConfig& config, const KindBases& bases) {
  if (auto r = check_names("field `files`", config.files)) return r;
  for (std::size_t i = 0; i < config.resources.size(); ++i) {
    const auto& resource = config.resources[i];
    const std::string where = fmt::format("field `resources` entry {}", i);
    if (auto r = bases.resources.check(where + " `target_dir`", resource.target_dir)) return r;
    if (auto r = check_names(where + " `files`", resource.files)) return r;
  }
  for (std::size_t i = 0; i < config.archives.size(); ++i) {
    const auto& archive = config.archives[i];
    const std::string where = fmt::format("field `archives` entry {}", i);
    if (auto r = bases.archives.check(where + " `target_dir`", archive.target_dir)) return r;
    if (auto r = check_names(where + " `content`", archive.content)) return r;
  }
  for (std::size_t i = 0; i < config.directories.size(); ++i) {
    const auto& directory = config.directories[i];
    const std::string where = fmt::format("field `directories` entry {}", i);
    if (auto r = bases.directories.check(where + " `target`", directory.target)) return r;
    std::vector<std::string> folders;
    for (const auto& folder : directory.folders) folders.push_back(folder.native());
    if (auto r = check_names(where + " `folders`", folders)) return r;
  }
  return std::nullopt;
}

// The debug form with the patch number and time stamp of log names
// ("<product>-<major>.<minor>.<patch><14 digits>") blanked: the stamp is taken
// from the clock when a record is built, and a record of an earlier patch of
// this release names its own patch there.
std::string comparable_text(std::string text) {
  std::string stem = package_id();
  stem.erase(stem.find_last_of('.') + 1);  // up to the patch number
  constexpr std::size_t kStampLength = 14;
  for (std::size_t at = text.find(stem); at != std::string::npos; at = text.find(stem, at + 1)) {
    const std::size_t digits = at + stem.size();
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end - digits > kStampLength) text.replace(digits, end - digits, "#");
  }
  return text;
}

// Keeps the entries equal to one the release makes; logs and drops the others.
template <class T>
void keep_release_entries(std::vector<T>& entries, const std::vector<T>& made) {
  std::vector<std::string> made_texts;
  made_texts.reserve(made.size());
  for (const auto& entry : made) made_texts.push_back(comparable_text(json::debug_value(entry)));
  std::vector<T> kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    const std::string text = json::debug_value(entry);
    bool known = false;
    for (const auto& m : made_texts) known = known || m == comparable_text(text);
    if (known) {
      kept.push_back(std::move(entry));
    } else {
      LOG_ERROR(kTarget, "Installation record entry not made by this release, left in place: {}",
                text);
    }
  }
  entries = std::move(kept);
}

// What the release's tables make for the record's own settings.
InstallConfig reference_config(const InstallConfig& config, const BuildTables& tables) {
  InstallConfig reference;
  reference.application_name = config.application_name;
  reference.installer_name = config.installer_name;
  reference.install_dir = config.install_dir;
  reference.log_file = config.log_file;
  reference.language = config.language;
  reference.install_redistributable = config.install_redistributable;
  reference.products = config.products;
  reference.user_inputs = config.user_inputs;
  reference.install_explorer_integration = config.install_explorer_integration;
  reference.install_start_menu = config.install_start_menu;
  return apply_build_config(std::move(reference), tables);
}

}  // namespace

Expected<InstallConfig, InstallConfigError> check_installed_config(const Path& dir,
                                                                   InstallConfig config,
                                                                   const BuildTables& tables) {
  auto canonical = platform::canonicalize(dir);
  if (!canonical) {
    return fail(InstallConfigError::CanonicalizeDir{path_text_lossy(dir), canonical.error()});
  }
  const Path record_path = *canonical / kInstallConfigFileName;
  auto refuse = [&](std::string why) -> Expected<InstallConfig, InstallConfigError> {
    return fail(InstallConfigError::Deserialize{
        path_text_lossy(record_path), JsonError{JsonErrorCategory::Data, std::move(why), 0, 0}});
  };

  bool same_dir = false;
  if (config.install_dir.is_absolute()) {
    auto recorded_dir = platform::canonicalize(config.install_dir);
    same_dir = recorded_dir && *recorded_dir == *canonical;
  }
  if (!same_dir) {
    return refuse(fmt::format("field `install_dir`: {} is not the directory the record was read from",
                              json::debug_path(config.install_dir)));
  }
  if (!plain_file_name(config.installer_name)) {
    return refuse(fmt::format("field `installer_name`: {} is not a plain file name",
                              json::debug_text(config.installer_name)));
  }
  const InstallConfig reference = reference_config(config, tables);
  if (auto refusal = check_layout(config, KindBases(config, reference))) {
    return refuse(std::move(*refusal));
  }
  keep_release_entries(config.additional_installers, reference.additional_installers);
  keep_release_entries(config.registries, reference.registries);
  keep_release_entries(config.firewall_entries, reference.firewall_entries);
  keep_release_entries(config.file_type_associations, reference.file_type_associations);
  keep_release_entries(config.start_menu_entries, reference.start_menu_entries);
  return config;
}

Expected<InstallConfig, InstallConfigError> read_checked_install_config(const Path& dir) {
  auto config = read_install_config(dir);
  if (!config) return fail(std::move(config.error()));
  return check_installed_config(dir, std::move(*config));
}

}  // namespace installer
