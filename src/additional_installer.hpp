// The further installer programs that an installation record lists (runtime
// packages, add-in installers, clean-up tools): their install commands after
// the files are in place, their uninstall commands when an installation goes.
#pragma once

#include <vector>

#include "error.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"

namespace installer {

// Runs the install command of every record without `skip_install`, in list
// order, and judges each exit code: 0 is success; a code the record accepts
// (`ignore_error`, or one of its ignorable codes) may give a warning; any other
// stops with UnexpectedReturnCode. A program that cannot be started counts as
// an exit code that is not accepted. Returns the warnings in the order the
// installers ran.
Result<std::vector<InstallerWarning>> install_additional_installers(const InstallConfig& config);

// Runs the uninstall command of every record without `skip_uninstall` whose
// program is still there, in list order; stops at the first code the record
// does not accept.
Result<void> uninstall_additional_installers(const InstallConfig& config);

}  // namespace installer
