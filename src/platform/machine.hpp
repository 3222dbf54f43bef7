// The machine root: one directory that stands for the Windows machine. Every
// stand-in of the platform layer keeps its state below it (registry database,
// known folders, temporary folders, system programs), so a test makes a fresh
// root, runs, and inspects what was left.
#pragma once

#include <string_view>

#include "base/paths.hpp"

namespace installer::platform {

// The environment variable that names the machine root.
inline constexpr std::string_view kMachineRootVariable = "INSTALLER_MACHINE_ROOT";

// The machine root: $INSTALLER_MACHINE_ROOT, else
// $XDG_DATA_HOME/pellora-installer/machine, else ~/.local/share/pellora-installer/machine.
Path machine_root();

// Points this process (and the programs it starts) at another machine root.
void set_machine_root(const Path& root);

}  // namespace installer::platform
