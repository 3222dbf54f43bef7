// The uninstall page: the question (or the programs that hold files of the
// installation), the uninstall run, its warnings with a retry that removes
// what is left, and the failure views.
//
// The page reaches the engine through `UninstallServices`: the entry gives the
// release's (`release_uninstall_services`), tests give their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "gui/error_details.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "locking_processes.hpp"
#include "pages.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kUninstallPageTarget = "installer::gui::uninstall";

struct UninstallServices {
  // The uninstall run of the installed record, installer folder and entry included.
  std::function<RunResult(InstallConfig)> uninstall;
  // The removal of the record's files that a run with warnings left.
  std::function<RunResult(InstallConfig)> remove_installed_files;
  std::function<Result<void>(const Path&)> start_post_uninstall_script;
  // The names of the processes holding the record's executables and libraries,
  // sorted and each once; empty when the check fails.
  std::function<std::vector<std::string>(const InstallConfig&)> locking_processes;
  // The forced close of the start view's "Retry" and the check after it.
  std::function<LockCheck(bool auto_close, const InstallConfig&)> force_close;
};

// The release's calls: `run_uninstall` with the installer folder and the entry,
// `remove_installed_files`, `start_post_uninstall_script`,
// `installation_file_holders` and `force_close_applications`.
UninstallServices release_uninstall_services();

struct UninstallBody {
  InstallConfig config;
  UninstallServices services;
};

// What the warnings view of a run keeps.
struct UninstallWarningsState {
  InstallerWarnings warnings;
  std::vector<std::string> processes;  // still holding installation files
  bool show_details = false;
};

// What the failure view of a removal retry keeps.
struct RemovalFailure {
  std::vector<std::string> processes;
  ErrorDetails details;
};

// The window page of the data page; `log_file` is what the failure views
// offer (empty when this run made none).
Page<UninstallBody> uninstall_page(UninstallPage record, Path log_file, UninstallServices services);

ViewBox<UninstallBody> uninstall_start_view(LockCheck lock);
ViewBox<UninstallBody> uninstall_run_view();
ViewBox<UninstallBody> uninstall_warnings_view(UninstallWarningsState state);
ViewBox<UninstallBody> uninstall_progress_view();
ViewBox<UninstallBody> uninstall_failure_view(RemovalFailure failure);

// The processes that hold the record's executables and libraries, each once
// in byte order; a check that fails gives none and is not reported.
std::vector<std::string> installation_file_holders(const InstallConfig& config);

}  // namespace installer::gui
