// The patch run, which replaces the installed configuration of this release by
// a new one in place, and the rollback that takes a failed patch or repair off
// the machine again.
#pragma once

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"

namespace installer {

// Removes what `old_config` put on the machine (keeping the installer folder,
// the uninstall entry and the record) with the uninstall run, then installs
// `new_config` with the install run, which replaces the record. Killed at any
// moment, the record and the entry on disk lead the next run to finish the
// patch. The old installer copy goes first when the two
// configurations name different copies. Returns the warnings of both runs, in
// order. A failed step ends the run with its error; with `ignore_errors` a
// failed uninstall step is logged and the install step runs all the same, and
// a failed install step is logged before its error is returned. Nothing is
// ever undone here: the caller offers rollback_modification.
Result<InstallerWarnings> run_patch(InstallConfig new_config, InstallConfig old_config,
                                    bool ignore_errors);

// Removes both configurations after a failed patch: the additional installers,
// firewall rules, files, resources, archive entries, folders, installer copies
// and shortcuts of both, the product registry entries and file-type
// associations of the old one, the new installation directory when it ends up
// empty, and the release's uninstall entry. Deletions are best effort; their
// failures come back together as PathDeletionErrors once everything else is
// done. A failed Restart Manager step or a failed deletion of the uninstall
// entry ends the run with that error. Success carries no warnings.
Result<InstallerWarnings> rollback_modification(InstallConfig new_config, InstallConfig old_config);

// The configuration a service pack installs over `installed`: the installed
// products, directory, language, redistributable flag and user inputs, every
// list from this release's tables, and `log_file`. Pre-install results are not
// carried over.
InstallConfig service_pack_config(const InstallConfig& installed, const Path& log_file);

// The headless patch. `eula_accepted` is the answer of the licence check that
// the caller asks first (it logs its own message); without it nothing is
// touched and the result is MissingTermAndCondition. Otherwise run_patch of
// service_pack_config over a copy of `installed`; its warnings are logged.
Result<void> silent_patch(bool eula_accepted, InstallConfig installed, const Path& log_file);

// The headless repair, which is not offered: logs a warning that says so (under
// the modify page's target) and succeeds without touching anything.
Result<void> silent_modify();

}  // namespace installer
