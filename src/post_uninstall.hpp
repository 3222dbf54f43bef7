// The batch file that removes the installer copy, its folder and the emptied
// installation directory after the installer process has ended.
#pragma once

#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "error.hpp"

namespace installer {

// The batch text with its placeholders, every line ending in CR LF.
extern const std::string_view POST_UNINSTALL_TEMPLATE;

// The batch text for this release's installer copy.
std::string post_uninstall_script_text();

// Writes the batch file, as a new file in a new private folder of the user's
// temporary folder, and returns its path.
Result<Path> write_post_uninstall_script();

// Writes the batch file and starts it hidden for `install_dir` (and for the
// maker's folder that holds it, when it is the maker's). A written script
// that could not be started stays. A canonical `install_dir` holding a
// character no Windows path holds (", <, >, |, *, ?, a control character)
// starts nothing: Error::Windows with ERROR_INVALID_NAME, logged as a failed
// start.
Result<void> start_post_uninstall_script(const Path& install_dir);

}  // namespace installer
