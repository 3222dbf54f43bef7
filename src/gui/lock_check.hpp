// What the uninstall, patch and modify pages show of the programs that hold
// files of an installation: the close-applications dialog and the notices
// that list running processes. The check itself is `locking_processes`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/region.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "locking_processes.hpp"
#include "product.hpp"

namespace installer::gui {

// The dialog: the process list in a scroll area, the switch (unless the file
// manager holds a file) and, after a failed forced close, the note to close
// the applications by hand. `narrow` for the patch page.
void close_applications_dialog(Region& region, LockCheck& lock, Language language, bool narrow);

// The running-process notices. Each draws its first list, then, when there are
// processes, message 105 and one "• " line per process.
void warnings_processes_notice(Region& region, std::span<const InstallerWarning> warnings,
                               std::span<const std::string> processes, Rgba colour, Language language);
void texts_processes_notice(Region& region, std::span<const std::string> texts,
                            std::span<const std::string> processes, Rgba colour, Language language);
void dialog_processes_notice(Region& region, std::span<const std::string> processes, Rgba colour,
                             Language language);

}  // namespace installer::gui
