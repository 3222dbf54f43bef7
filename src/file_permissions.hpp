// Access rights for ordinary users on files of an installation, and opening a
// file with the program the desktop associates with it.
#pragma once

#include <string_view>

#include "base/paths.hpp"
#include "error.hpp"

namespace installer {

// Grants the local Users group delete, write, read and execute rights on one
// file of the installation with the system's icacls.exe. The path must lie
// inside the installation directory, as written and, when it exists, with its
// links resolved; no pattern characters are allowed. Anything else is refused
// with ConfigurationError before icacls.exe starts.
Result<void> grant_users_access(std::string_view path, const Path& install_dir);

// Opens the file with its associated program, without waiting for it. A
// failure is logged only.
void open_with_shell(const Path& path);

}  // namespace installer
