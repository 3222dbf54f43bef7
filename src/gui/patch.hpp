// The patch page: installs this release's service pack over the installed one.
// It shows the installed and the offered version, makes sure no program holds
// a file of the installation, asks for the licence, runs the patch while the
// slideshow plays, and after a failure offers to try again or to remove the
// product.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "gui/slideshow.hpp"
#include "install_config.hpp"
#include "locking_processes.hpp"
#include "pages.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kPatchPageTarget = "installer::gui::patch";

// What the patch page calls of the engine; the entry gives the real calls and
// tests give stand-ins.
struct PatchServices {
  // The patch: removes `old_config`, installs `new_config`; with `retry` the
  // failures of the removal are passed over.
  std::function<RunResult(InstallConfig new_config, InstallConfig old_config, bool retry)> run_patch;
  // Removes what both configurations put on the machine.
  std::function<RunResult(InstallConfig new_config, InstallConfig old_config)> rollback_modification;
  std::function<Result<void>(const Path& install_dir)> start_post_uninstall_script;
  // The programs that hold files of the installation (and of `next` when given).
  std::function<LockCheck(const InstallConfig& installed, const InstallConfig* next)> lock_check;
  // Ends them by force when `auto_close` is set, then checks again.
  std::function<LockCheck(bool auto_close, const InstallConfig& installed, const InstallConfig* next)> force_close;
};

struct PatchBody {
  InstallConfig installed_config;
  std::string installed_version;  // DisplayVersion of the entry; empty when unreadable
  std::optional<InstallConfig> config;  // the configuration of the last start
  SlideshowState slideshow;
  std::uint32_t installed_patch = 0;
  Path run_log_file;  // this run's log file, written into the new configuration
  PatchServices services;
};

// The version line texts: message 70 with the installed version and patch,
// message 19 with the version this installer brings.
std::string installed_version_line(Language language, std::string_view version, std::uint32_t patch);
std::string version_to_install_line(Language language);

// The configuration a patch start installs: the installed record's directory,
// language, redistributable flag, products, flags, user inputs and pre-install
// runs, this release's lists, and this run's log file.
InstallConfig patch_install_config(const InstallConfig& installed, const Path& log_file);

// The window page of the patch mode. `log_file` is what the failure views offer
// (empty when this run made none); the record's own log file goes into the new
// configuration.
Page<PatchBody> patch_page(PatchPage record, Path log_file, PatchServices services);

ViewBox<PatchBody> patch_start_view(LockCheck lock);
ViewBox<PatchBody> patch_confirm_view();
ViewBox<PatchBody> patch_progress_view(bool retry);

}  // namespace installer::gui
