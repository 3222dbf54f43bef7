// The programs that hold files of an installation: the check that the
// uninstall, patch and modify pages run when they are made (in silent runs
// too) and again on "Retry", and the forced close of those programs.
//
// The Restart Manager session is opened and ended within each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "processes.hpp"

namespace installer {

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
// comes last. Each file is named below its folder as the removal opens it
// (resolved_base: links above the installation, and at its folder, followed);
// below that folder the Restart Manager follows no link, so a link planted at
// an installed name or on the way to it never makes a program elsewhere a
// holder.
std::vector<Path> installation_lock_files(const InstallConfig& installed, const InstallConfig* next);

// `check_locking_processes` over those files.
Result<RestartManagerSession> installation_file_list(const InstallConfig& installed, const InstallConfig* next);

// A plain check. A failure means no holders; it is logged as a warning.
LockCheck installation_locking_processes(const InstallConfig& installed, const InstallConfig* next);

// With `auto_close`, ends the holders by force (never the file manager, which
// is left running with a warning) and checks again; the result carries
// `auto_close` and whether the forced close failed.
LockCheck force_close_applications(bool auto_close, const InstallConfig& installed, const InstallConfig* next);

}  // namespace installer
