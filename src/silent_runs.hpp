// The headless run of each mode: a heap object that owns its page's data and
// does its work when run, once. The main task awaits it on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "cli.hpp"
#include "error.hpp"
#include "pages.hpp"
#include "silent_install.hpp"

namespace installer {

class SilentRun {
 public:
  virtual ~SilentRun() = default;
  // Runs the mode; called once.
  virtual Result<void> run() = 0;
};

// What the silent runs call beyond their own steps.
struct SilentRunServices {
  SilentInstallServices install;
  // The uninstall run of an installed record, then the post-uninstall script.
  std::function<Result<void>(InstallConfig)> uninstall;
};

// The silent install of Install's page (the command line is borrowed).
std::unique_ptr<SilentRun> box_silent_install(InstallPage page, const InstallerArgs& args,
                                              SilentInstallServices services);
// The silent uninstall of the installed record.
std::unique_ptr<SilentRun> box_silent_uninstall(UninstallPage page,
                                                std::function<Result<void>(InstallConfig)> uninstall);
// The silent patch of the installed record: the licence check, then the
// service pack over it (the command line is borrowed).
std::unique_ptr<SilentRun> box_silent_patch(PatchPage page, const InstallerArgs& args);
// The silent repair: only a warning that it is not offered.
std::unique_ptr<SilentRun> box_silent_modify(ModifyPage page);
// The silent clean: the uninstall entry, then the post-uninstall script for a
// known location.
std::unique_ptr<SilentRun> box_silent_clean(CleanPage page);
// The silent plug-in install into the product that --dir names (the command
// line is borrowed).
std::unique_ptr<SilentRun> box_silent_plugin_install(PluginPage page, const InstallerArgs& args);
// Releases the page and ends at once with `result` (the run of Invalid).
std::unique_ptr<SilentRun> pin_ready_result_flow(Result<void> result, PageCommon page);
// Releases the page and ends at once with InstallerAlreadyRunning.
std::unique_ptr<SilentRun> pin_single_instance_flow(PageCommon page);

// The silent run of a page.
std::unique_ptr<SilentRun> silent_run_for(Page page, const InstallerArgs& args,
                                          SilentRunServices services);

}  // namespace installer
