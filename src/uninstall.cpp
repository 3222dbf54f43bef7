/*
 * Carries out the file-system part of an uninstall. check_installation_record rejects the whole
 * record before anything is touched. Each delete_* step then walks one part of the record and
 * returns its own error list, and run_uninstall and remove_installed_files join these lists with
 * append_errors. Folders are only tried after the files below them, so a parent is reached once
 * its children are gone. run_uninstall does the deletions inside a Restart Manager session and
 * ends that session on every way out of that block.
 */
#include "uninstall.hpp"

#include <algorithm>
#include <utility>

#include "additional_installer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "explorer_integration/registryfunctions.hpp"
#include "firewall.hpp"
#include "payload.hpp"
#include "platform/fs.hpp"
#include "post_uninstall.hpp"
#include "processes.hpp"
#include "product_registry.hpp"
#include "start_menu.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

// Log target shared by every message of this file.
constexpr const char* kTarget = "installer::uninstall";

// The raw name goes into the message, so the log shows exactly the text the record held.
Error leaves_directory(std::string_view name) {
  return Error::ConfigurationError{
      "Path " + debug_quote(name) + " of the installation record leaves its directory"};
}

Error not_absolute(const Path& dir) {
  return Error::ConfigurationError{"Directory " + debug_quote(path_text_lossy(dir)) +
                                   " of the installation record is not absolute"};
}

// The error that keeps a base directory from being used, if any.
std::optional<Error> base_refused(const Path& dir) {
  // Only absoluteness is checked here; whether the directory exists is not.
  if (dir.is_absolute()) return std::nullopt;
  return not_absolute(dir);
}

// Has the same shape as base_refused, so a caller can either fail on the first refusal
// (check_installation_record) or log it and skip the item (the delete_* steps).
std::optional<Error> name_refused(std::string_view name) {
  if (name_stays_below(name)) return std::nullopt;
  return leaves_directory(name);
}

// The names that stay below their directory.
std::vector<std::string> names_below(std::span<const std::string> names) {
  // Filtering comes before parent_directories, so no folder derived from a refused name is ever
  // tried; the refused file itself is still reported by the deletion loop.
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name_stays_below(name)) out.push_back(name);
  }
  return out;
}

// `name` within the folder `folder` (a relative name; none: the base itself).
std::string below_folder(std::string_view folder, std::string_view name) {
  // Example: folder "installer" and name "a.cab" give "installer/a.cab". An empty folder returns
  // the name unchanged, which is what delete_installed_files gets with its default argument.
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

// A folder below a base, and its text for the log and for the order of removal.
struct FolderBelow {
  // The full path: used for logging and as the key for sorting and deduplication. base and name
  // are what the removal call receives.
  std::string text;
  Path base;
  std::string name;
  // Equality on text alone lets std::unique merge the same folder when two resources with the same
  // target contribute it.
  bool operator==(const FolderBelow& other) const { return text == other.text; }
};

// Deepest first by the length of the text, keeping the order of equal lengths;
// equal neighbours once.
void sort_longest_first_unique(std::vector<FolderBelow>& folders) {
  // Counts UTF-8 code points rather than bytes: a byte whose top two bits are 10 is a continuation
  // byte and is not counted, so "é" counts as 1. Length alone orders children before parents,
  // because a folder's path is longer than its parent's.
  const auto chars = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  std::stable_sort(folders.begin(), folders.end(), [&](const FolderBelow& a, const FolderBelow& b) {
    return chars(a.text) > chars(b.text);
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
}

// Moves each error of `more` onto the end of `to`, keeping their order.
void append_errors(std::vector<Error>& to, std::vector<Error> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

// A refused base directory: logged and collected.
void refuse(const Error& error, std::vector<Error>& errors) {
  LOG_ERROR(kTarget, "{}", fmt_error(error));
  errors.push_back(error);
}

}  // namespace

// Each TRY stops at the first refusal. A record with several bad entries therefore reports only
// the first one, checked in this order: install_dir, files, each resource, each archive, each
// directory.
Result<void> check_installation_record(const InstallConfig& config) {
  auto check_base = [](const Path& dir) -> Result<void> {
    if (auto e = base_refused(dir)) return fail(std::move(*e));
    return {};
  };
  auto check_names = [](std::span<const std::string> names) -> Result<void> {
    for (const auto& name : names) {
      if (auto e = name_refused(name)) return fail(std::move(*e));
    }
    return {};
  };
  TRY(check_base(config.install_dir));
  TRY(check_names(config.files));
  for (const Resource& resource : config.resources) {
    TRY(check_base(resource.target_dir));
    TRY(check_names(resource.files));
  }
  for (const Archive& archive : config.archives) {
    TRY(check_base(archive.target_dir));
    TRY(check_names(archive.content));
  }
  for (const Directory& directory : config.directories) {
    TRY(check_base(directory.target));
    for (const Path& folder : directory.folders) {
      // Directory folders are Paths, so their native text is tested by the same name rule as the
      // string lists.
      if (auto e = name_refused(folder.native())) return fail(std::move(*e));
    }
  }
  return {};
}

std::vector<Error> delete_installed_files(const Path& base, std::span<const std::string> names,
                                          std::string_view folder) {
  std::vector<Error> errors;
  // A refused base yields one error and no deletion at all, since every name would be resolved
  // against it.
  if (auto e = base_refused(base)) {
    refuse(*e, errors);
    return errors;
  }
  for (const auto& name : names) {
    LOG_INFO(kTarget, "Deleting file: {}", name);
    // A refused name becomes a failed Result, so it is logged and collected exactly like a failed
    // deletion, and the loop goes on either way.
    Result<void> deleted = name_stays_below(name)
                               ? delete_file_below(base, below_folder(folder, name))
                               : fail(leaves_directory(name));
    if (!deleted) {
      LOG_ERROR(kTarget, "Could not delete file {}: {}", name, fmt_error(deleted.error()));
      errors.push_back(std::move(deleted.error()));
    }
  }
  return errors;
}

std::vector<Error> delete_resources(std::span<const Resource> resources) {
  LOG_INFO(kTarget, "Deleting resources");
  // Folders are gathered across all resources and tried only after every resource's files are
  // gone, so a folder shared by two resources is emptied of both first.
  std::vector<FolderBelow> dirs;
  std::vector<Error> errors;
  for (const Resource& resource : resources) {
    if (auto e = base_refused(resource.target_dir)) {
      refuse(*e, errors);
      continue;
    }
    for (auto& entry : parent_directories(names_below(resource.files))) {
      dirs.push_back({path_text_lossy(join_name(resource.target_dir, entry)), resource.target_dir,
                      std::move(entry)});
    }
    for (const auto& name : resource.files) {
      LOG_INFO(kTarget, "Deleting resource: {}", name);
      Result<void> deleted = name_stays_below(name) ? delete_file_below(resource.target_dir, name)
                                                    : fail(leaves_directory(name));
      if (!deleted) {
        LOG_ERROR(kTarget, "Could not delete resource {}: {}", name, fmt_error(deleted.error()));
        errors.push_back(std::move(deleted.error()));
      }
    }
  }
  // Deeper folders first; equal neighbours once.
  sort_longest_first_unique(dirs);
  for (const auto& dir : dirs) {
    LOG_INFO(kTarget, "Cleaning resource directory {}", dir.text);
    if (auto removed = remove_directory_below_if_empty(dir.base, dir.name); !removed) {
      LOG_ERROR(kTarget, "Could not delete resource directory {}: {}", dir.text,
                fmt_error(removed.error()));
      errors.push_back(std::move(removed.error()));
    }
  }
  return errors;
}

std::vector<Error> delete_archive_contents(const InstallConfig& config) {
  LOG_INFO(kTarget, "Delete archives");
  std::vector<Error> errors;
  for (const Archive& archive : config.archives) {
    LOG_INFO(kTarget, "removing archive content {}", archive.name);
    if (auto e = base_refused(archive.target_dir)) {
      refuse(*e, errors);
      continue;
    }
    // Entries go in record order. A failed removal is collected without a log line of its own
    // here.
    for (const auto& entry : archive.content) {
      if (auto e = name_refused(entry)) {
        refuse(*e, errors);
        continue;
      }
      if (auto removed = remove_entry_below(archive.target_dir, entry); !removed) {
        errors.push_back(std::move(removed.error()));
      }
    }
    // These parents are removed archive by archive, in the order parent_directories returns them,
    // with no sort across archives.
    for (const auto& entry : parent_directories(names_below(archive.content))) {
      if (auto removed = remove_directory_below_if_empty(archive.target_dir, entry); !removed) {
        LOG_ERROR(kTarget, "Could not delete {} directory: {}", entry, fmt_error(removed.error()));
        errors.push_back(std::move(removed.error()));
      }
    }
  }
  return errors;
}

std::vector<Error> delete_directories(const InstallConfig& config) {
  LOG_INFO(kTarget, "Delete directories");
  std::vector<Error> errors;
  for (const Directory& directory : config.directories) {
    if (auto e = base_refused(directory.target)) {
      refuse(*e, errors);
      continue;
    }
    for (const Path& folder : directory.folders) {
      if (auto e = name_refused(folder.native())) {
        refuse(*e, errors);
        continue;
      }
      // The folder itself, then each ancestor up to its first component.
      // "." names nothing of its own: the walk never reaches the target itself.
      std::vector<std::string> parts = split_name(folder.native());
      std::erase(parts, ".");
      for (; !parts.empty(); parts.pop_back()) {
        std::string name;
        for (const auto& part : parts) name += (name.empty() ? "" : "/") + part;
        // Every level is attempted even after a failure. A non-empty ancestor only adds an error;
        // the loop never stops early.
        if (auto removed = remove_directory_below_if_empty(directory.target, name); !removed) {
          errors.push_back(std::move(removed.error()));
        }
      }
    }
  }
  return errors;
}

std::vector<Error> remove_installer_folder(const Path& install_dir,
                                           std::span<const ArchiveTemplate> archives) {
  LOG_INFO(kTarget, "Removing archives from install dir");
  std::vector<Error> errors;
  // Each template's file is addressed as a name inside kInstallerFolderName through below_folder,
  // so the folder is walked like any other name.
  for (const ArchiveTemplate& row : archives) {
    if (auto deleted = delete_file_below(install_dir, below_folder(kInstallerFolderName, row.name));
        !deleted) {
      errors.push_back(std::move(deleted.error()));
    }
  }
  // Copies that earlier runs left (set aside for a script that no longer
  // runs, or staged by a patch that died) would keep the folder forever.
  append_errors(errors, remove_left_installer_copies(install_dir));
  return errors;
}

std::vector<std::string> errors_to_strings(std::span<const Error> errors) {
  std::vector<std::string> out;
  out.reserve(errors.size());
  for (const Error& e : errors) out.push_back(fmt_error(e));
  return out;
}

namespace {

// The files a Restart Manager check of an uninstall covers: the installed
// binaries, then the record.
std::vector<Path> uninstall_lock_list(const InstallConfig& config) {
  // Binary paths come first and the record comes last; resolved_base is applied only to the
  // record's path here.
  auto files = installed_binary_paths(config);
  files.push_back(resolved_base(config.install_dir) / kInstallConfigFileName);
  return files;
}

// The record describes everything the run removes: it goes after all of it,
// so that a run that ends early (killed, or stopped by a failure) leaves it,
// and the next run finds the installation and finishes the uninstall.
std::vector<Error> delete_record(const InstallConfig& config) {
  // A one-element array gives delete_installed_files its span, so the record passes the same
  // checks and walk as any installed file.
  const std::string record[] = {std::string(kInstallConfigFileName)};
  return delete_installed_files(config.install_dir, record);
}

}  // namespace

Result<InstallerWarnings> run_uninstall(InstallConfig config, bool remove_installer) {
  // The check runs before anything that cannot be undone: the uninstallers, the firewall rules and
  // the session all come after it.
  TRY(check_installation_record(config));
  LOG_INFO(kTarget, "Starting uninstallation");
  // Only the uninstallers can stop the run here; remove_firewall_rules returns nothing to check.
  TRY(uninstall_additional_installers(config));
  remove_firewall_rules(config);
  LOG_INFO(kTarget, "Cleaning directory: {}", path_text_lossy(config.install_dir));
  // A failure here happens before any session exists, so nothing needs ending. From this point on,
  // every exit ends the session.
  auto session = TRY(check_locking_processes(uninstall_lock_list(config)));
  if (auto done = shutdown_locking_processes(session); !done) {
    end_rm_session(std::move(session));
    return fail(std::move(done.error()));
  }
  // Deletion errors never stop the run; they accumulate in collected.
  std::vector<Error> collected = delete_installed_files(config.install_dir, config.files);
  append_errors(collected, delete_resources(config.resources));
  append_errors(collected, delete_archive_contents(config));
  append_errors(collected, delete_directories(config));
  // Processes are restarted before shortcuts, registry and associations are touched.
  if (auto done = restart_processes(session); !done) {
    end_rm_session(std::move(session));
    return fail(std::move(done.error()));
  }
  end_rm_session(std::move(session));
  remove_start_menu_entries(config);
  remove_registries(config);
  uninstall_file_associations(config);
  // A patch's removal keeps the record: it still describes what a patch run
  // again must finish, until the install step replaces it with the new one.
  if (!remove_installer) return InstallerWarnings{};
  append_errors(collected, remove_installer_folder(config.install_dir));
  append_errors(collected, delete_record(config));
  LOG_INFO(kTarget, "Remove installer from windows registry");
  // A failure to delete the entry returns the error, and the collected warnings are lost.
  TRY(delete_uninstall_key(kReleaseName));
  InstallerWarnings warnings;
  warnings.reserve(collected.size());
  // Each collected error becomes a warning with kind 0.
  for (const auto& e : collected) warnings.push_back({fmt_error(e), 0});
  return warnings;
}

Result<void> silent_uninstall(InstallConfig config) {
  // run_uninstall gets a clone, so `config` is still whole when install_dir is read for the
  // script.
  auto warnings = TRY(run_uninstall(clone_install_config(config), true));
  for (const auto& w : warnings) LOG_WARN(kTarget, "{}", w.text);
  // The script starts only after a successful run. If it cannot start, this is logged and the
  // function still succeeds.
  if (auto started = start_post_uninstall_script(config.install_dir); !started) {
    LOG_ERROR(kTarget, "Could not execute post uninstall {}", fmt_error(started.error()));
  }
  return {};
}

Result<InstallerWarnings> remove_installed_files(InstallConfig config) {
  TRY(check_installation_record(config));
  std::vector<std::string> names;
  for (const auto& file : config.files) {
    // Files that are already gone are filtered out first, so they cause neither a log line nor an
    // error.
    if (platform::metadata(join_name(config.install_dir, file))) names.push_back(file);
  }
  std::vector<Error> collected = delete_installed_files(config.install_dir, names);
  append_errors(collected, delete_resources(config.resources));
  append_errors(collected, delete_archive_contents(config));
  append_errors(collected, delete_directories(config));
  append_errors(collected, remove_installer_folder(config.install_dir));
  // The record is likewise deleted only when present, and only after the installer folder.
  if (platform::metadata(config.install_dir / kInstallConfigFileName)) {
    append_errors(collected, delete_record(config));
  }
  // Any collected error fails the whole call, so the warning list returned is always empty.
  if (!collected.empty()) return fail(Error::PathDeletionErrors{errors_to_strings(collected)});
  return InstallerWarnings{};
}

}  // namespace installer
