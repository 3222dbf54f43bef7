// The shortcuts that an installation places for its users (start menu, startup
// folder, desktop): written as shell links, and removed again together with the
// folders that they leave empty.
#pragma once

#include <span>
#include <string>

#include "error.hpp"
#include "install_config.hpp"
#include "windows_error.hpp"

namespace installer {

// Writes every entry's shortcut, in list order, with the installation directory
// as working directory. The first failure stops; shortcuts already written stay
// (the caller's rollback removes them).
Result<void> create_start_menu_entries(const InstallConfig& config);

// Writes one shell link: working directory, target and the arguments joined
// with single blanks (neither quoted nor escaped). An existing link is replaced.
Expected<void, WindowsError> create_shortcut(const Path& working_directory, const Path& target,
                                             std::span<const std::string> arguments,
                                             const Path& link);

// Deletes the shortcuts of every entry without `skip_uninstall`, then the
// folders between the all-users start menu, startup or desktop folder and each
// shortcut when they are empty. Never fails; every problem is logged. When one
// of the three folders cannot be determined, nothing is removed.
void remove_start_menu_entries(const InstallConfig& config);

}  // namespace installer
