// The runtime redistributable that the installer carries and runs before the
// program files are unpacked. Best effort: every problem is logged, none is
// returned.
#pragma once

#include <span>

#include "base/paths.hpp"
#include "payload_tables.hpp"

namespace installer {

// Runs every redistributable of the release in order: writes it to the user's
// temporary folder as "<name>.<process id>.exe", starts it with "/install",
// "/quiet" (or "/passive") and "/norestart" in `dir`, judges its exit code and
// deletes the file again.
void install_redistributable(const Path& dir, bool quiet,
                             std::span<const Redistributable> rows = REDISTRIBUTABLES);

}  // namespace installer
