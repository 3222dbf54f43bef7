// Removal of what an installation put into the file system: the steps that
// delete program files, resources, archive entries, configured folders and the
// archives kept in the installer folder, and the check that keeps them inside
// the directories an installation record names.
//
// Every step is best effort: it logs each failure, collects it and goes on
// with the next item; a missing item is no failure. Folders are removed only
// when empty, deepest first, one per call. Below each base directory (the
// installation directory, a resource's or archive's target, a directory
// entry's target) everything is reached from the opened base one name at a
// time without following a link (directories_utils): a link on the way fails
// that item with the system's error, a link in a file's place is removed
// itself, and nothing but regular files, links and empty folders is removed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "config.hpp"
#include "directories_utils.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"

namespace installer {

// Refuses a record that would lead deletion out of its directories: a name of
// `files`, of a resource's `files`, of an archive's `content` or of a
// directory's `folders` that is absolute, has a drive or a ".." component, and
// a base directory (`install_dir`, `target_dir`, `target`) that is not
// absolute. The runs call it before they delete anything.
Result<void> check_installation_record(const InstallConfig& config);

// The installation directory's folder that holds the installer copy and the
// archives.
inline constexpr std::string_view kInstallerFolderName = "installer";

// Deletes each named file below `base` (in its folder `folder`, when given:
// a relative name, walked like the names). Below the base nothing is reached
// through a link (delete_file_below): a link on the way fails that file, a
// link in a file's place is removed itself.
std::vector<Error> delete_installed_files(const Path& base, std::span<const std::string> names,
                                          std::string_view folder = {});

// Deletes the files of every resource, then the folders that held them,
// deepest first; a resource's own target directory stays.
std::vector<Error> delete_resources(std::span<const Resource> resources);

// Deletes every archive's entries in order (files, and folders when empty),
// then the folders above them, deepest first.
std::vector<Error> delete_archive_contents(const InstallConfig& config);

// Removes every configured folder and its ancestors below its target, each
// only when empty; the target stays.
std::vector<Error> delete_directories(const InstallConfig& config);

// Deletes the release's archive files from the installer folder of
// `install_dir` (its "installer", reached without following a link), and the
// installer copies that earlier runs left there (remove_left_installer_copies:
// a copy set aside for a script that no longer runs, a patch's staged copy).
// The folder, the installer copy and anything else there stay. Only the
// removals of a whole installation call it, never a patch's.
std::vector<Error> remove_installer_folder(const Path& install_dir,
                                           std::span<const ArchiveTemplate> archives = ARCHIVE_TEMPLATES);

// The display texts of the errors, in order.
std::vector<std::string> errors_to_strings(std::span<const Error> errors);

// The uninstall run: the additional installers' uninstallers, the firewall
// rules, then inside one Restart Manager session over the installed binaries
// and the record every file, resource, archive entry and configured folder,
// then shortcuts, product registry and file-type associations, and with
// `remove_installer` the archives in the installer folder, the record and the
// uninstall entry. Without it (a patch's removal) the record stays: the
// patch's install step replaces it, so that at every moment it names what a
// patch run again must finish. The record is removed after everything it
// describes (and just before the entry), so a run that ends early anywhere
// leaves it for the next run to finish the uninstall. The installation
// directory, the installer folder and
// the installer copy stay (the post-uninstall script removes them once the
// process has ended). Deletion failures are collected: with
// `remove_installer` they come back as warnings of kind 0, otherwise they are
// dropped. A failure of the uninstallers, the session or the entry's deletion
// stops the run.
Result<InstallerWarnings> run_uninstall(InstallConfig config, bool remove_installer);

// The headless uninstall: run_uninstall with the entry removed, its warnings
// logged, then the post-uninstall script (a failure to start it is logged).
Result<void> silent_uninstall(InstallConfig config);

// Deletes the installation's files without touching processes, uninstallers
// or the registry, the record (when still there) last; every failure goes
// into one PathDeletionErrors.
Result<InstallerWarnings> remove_installed_files(InstallConfig config);

}  // namespace installer
