// The check of an installation record read back from an installation, before
// its paths drive deletions and its entries drive commands. A record is a file
// in a folder that others may be able to write; only what this release would
// have written itself is acted on.
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"
#include "install_config.hpp"
#include "install_config_builders.hpp"
#include "install_config_file.hpp"

namespace installer {

// Checks a record read from `dir` (the directory given to read_install_config).
//
// The record is refused as a whole, as a `Deserialize` failure of
// `<canonical dir>/install_config.json` whose data error names the field and
// the entry, when:
// - its `install_dir` is not `dir` (both compared canonical);
// - its `installer_name` is not a plain file name;
// - a name of `files`, of a resource's `files`, of an archive's `content` or of
//   a directory's `folders` is empty, absolute, has a drive or a ".." component;
// - a resource's or archive's `target_dir` or a directory's `target` lies
//   neither in `install_dir` nor at a folder that the release's rows of the
//   same kind (resource, archive or directory rows) produce for the record.
// Entries of `additional_installers`, `registries`, `firewall_entries`,
// `file_type_associations` and `start_menu_entries` stay only when equal to one
// that the tables give for the record's own products, directory, language, log
// folder and user inputs (time stamps in log names aside); the others are
// dropped with the error event "Installation record entry not made by this
// release, left in place: {:?}". A record this release wrote passes unchanged.
Expected<InstallConfig, InstallConfigError> check_installed_config(
    const Path& dir, InstallConfig config, const BuildTables& tables = release_build_tables());

// read_install_config followed by check_installed_config: the record of an
// installation as far as it may drive deletions and commands.
Expected<InstallConfig, InstallConfigError> read_checked_install_config(const Path& dir);

}  // namespace installer
