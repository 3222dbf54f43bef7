// The plug-in install: this release's content for all products, installed into
// the directory of another product of the family that is already on the
// machine.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installable.hpp"
#include "installer_warning.hpp"
#include "product.hpp"

namespace installer {

// What a plug-in install puts into `install_dir`: this release's rows that
// apply to all products (no program file of any product), with `log_file` and
// `language`, without the redistributable.
InstallConfig plugin_install_config(const Path& install_dir, const Path& log_file, Language language);

// Installs into the selected product's directory: when this release's plug-in
// is there in an older patch (`ServicePack`), a patch run over the record found
// there; otherwise an install with rollback. Fails with ConfigurationError
// "No selected product" without a selection, "Could not read config file: ..."
// when the record to patch cannot be read, and "Install directory holds another
// product's installation record" when the directory's record is not this
// release's; in each of these cases nothing is touched.
Result<InstallerWarnings> run_plugin_install(Path log_file, std::optional<Installable> selected,
                                             Language language);

// The headless plug-in install. `eula_accepted` is the answer of the licence
// check that the caller asks first; `install_dir` the --dir text. Selects the
// first of `installables` whose directory is that text byte for byte and whose
// version is this release's, then runs run_plugin_install; its warnings are
// not logged.
Result<void> silent_plugin_install(bool eula_accepted, std::span<const Installable> installables,
                                   const std::optional<std::string>& install_dir, Path log_file,
                                   Language language);

}  // namespace installer
