// The programs that hold files of an installation, as the uninstall, patch and
// modify pages see them: the check, the forced close, the close-applications
// dialog and the notices that list running processes.
//
// Everything here runs on the GUI thread (or before the window opens): the
// Restart Manager session is opened and ended within each call.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/region.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "processes.hpp"
#include "product.hpp"

namespace installer::gui {

inline constexpr std::string_view kLockCheckTarget = "installer::gui::app";

// The result of one check; a page keeps one and replaces it with every check.
struct LockCheck {
  std::vector<std::string> processes;  // application names, byte order, each once
  bool explorer_found = false;         // one of them is the file manager
  bool auto_close = false;             // the dialog's switch
  bool close_failed = false;           // the last forced close could not be carried out
  bool operator==(const LockCheck&) const = default;
};

// "explorer.exe" or "Windows Explorer", exactly.
bool is_file_manager(std::string_view name);

// The files the check covers: the installed configuration's executables and
// libraries (program files, then each resource's files, then each archive's
// entries; only names of the release's table of executables and libraries).
// With a new configuration its files follow, the whole list is sorted by path
// components without duplicates, and the installed "install_config.json"
// comes last.
std::vector<Path> installation_lock_files(const InstallConfig& installed, const InstallConfig* next);

// `check_locking_processes` over those files.
Result<RestartManagerSession> installation_file_list(const InstallConfig& installed, const InstallConfig* next);

// A plain check. A failure means no holders; it is logged as a warning.
LockCheck installation_locking_processes(const InstallConfig& installed, const InstallConfig* next);

// With `auto_close`, ends the holders by force (never the file manager, which
// is left running with a warning) and checks again; the result carries
// `auto_close` and whether the forced close failed.
LockCheck force_close_applications(bool auto_close, const InstallConfig& installed, const InstallConfig* next);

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
