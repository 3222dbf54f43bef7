// The clean run: takes a broken installation off the machine's list of
// installed programs. Its installation record may be missing or unusable, so
// nothing is undone item by item: the uninstall entry goes, and the
// post-uninstall script removes the installation directory once the installer
// has ended.
#pragma once

#include <optional>

#include "base/paths.hpp"
#include "error.hpp"
#include "installer_warning.hpp"

namespace installer {

namespace clean {

// Deletes the release's uninstall entry, inside the span "run". An entry that
// is already gone is logged and counts as done; any other failure is logged
// and returned (the entry stays). Success carries no warnings.
Result<InstallerWarnings> run();

}  // namespace clean

// The headless clean: clean::run, then, when the installation's location is
// known, the post-uninstall script for it (a failure to start it is logged).
// A failed clean starts no script and returns its error.
Result<void> silent_clean(const std::optional<Path>& install_location);

}  // namespace installer
