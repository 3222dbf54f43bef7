/*
 * Wraps each mode's work in a SilentRun. box_flow moves a lambda that holds the page's data into a
 * heap-allocated FlowRun, and run() calls it. ReadyRun instead carries a result decided when it
 * was made. silent_run_for picks the wrapper from the alternative held in the Page variant.
 * Lambdas that take `args` hold it by reference, so the InstallerArgs must outlive the returned
 * run.
 */
#include "silent_runs.hpp"

#include <string>
#include <utility>

#include "base/overloaded.hpp"
#include "clean.hpp"
#include "patch.hpp"
#include "plugin.hpp"

namespace installer {

namespace {

// A flow that owns what it needs (a page's data) and runs once.
template <class Flow>
class FlowRun final : public SilentRun {
 public:
  // The flow is moved in, so the run owns everything the lambda captured.
  explicit FlowRun(Flow flow) : flow_(std::move(flow)) {}
  // Several lambdas below move page data out when invoked, so run is meant to be called once.
  Result<void> run() override { return flow_(); }

 private:
  Flow flow_;
};

template <class Flow>
std::unique_ptr<SilentRun> box_flow(Flow flow) {
  return std::make_unique<FlowRun<Flow>>(std::move(flow));
}

// Ends with a result fixed when it was made; the page's data goes with it.
class ReadyRun final : public SilentRun {
 public:
  // The page is kept only so that its data lives as long as the run; run never reads it.
  ReadyRun(Result<void> result, PageCommon page) : result_(std::move(result)), page_(page) {}
  // The result is moved out, so only the first call hands it over intact.
  Result<void> run() override { return std::move(result_); }

 private:
  Result<void> result_;
  PageCommon page_;
};

}  // namespace

std::unique_ptr<SilentRun> box_silent_install(InstallPage page, const InstallerArgs& args,
                                              SilentInstallServices services) {
  // The lambda is mutable so that page can be moved into silent_install when it runs.
  return box_flow([page = std::move(page), &args, services = std::move(services)]() mutable {
    return silent_install(std::move(page), args, services);
  });
}

std::unique_ptr<SilentRun> box_silent_uninstall(UninstallPage page,
                                                std::function<Result<void>(InstallConfig)> uninstall) {
  return box_flow([page = std::move(page), uninstall = std::move(uninstall)]() mutable {
    // The installed record is moved out of the page into the uninstall service.
    return uninstall(std::move(page.config));
  });
}

std::unique_ptr<SilentRun> box_silent_patch(PatchPage page, const InstallerArgs& args) {
  return box_flow([page = std::move(page), &args]() mutable {
    // Licence acceptance is read from the command line when the run executes, not when it is
    // built.
    const bool accepted = eula_accepted(args);
    return silent_patch(accepted, std::move(page.config), page.log_file);
  });
}

std::unique_ptr<SilentRun> box_silent_modify(ModifyPage page) {
  // The page is captured only to keep its data alive; silent_modify takes nothing from it.
  return box_flow([page = std::move(page)] { return silent_modify(); });
}

std::unique_ptr<SilentRun> box_silent_clean(CleanPage page) {
  return box_flow([page = std::move(page)] { return silent_clean(page.install_location); });
}

std::unique_ptr<SilentRun> box_silent_plugin_install(PluginPage page, const InstallerArgs& args) {
  return box_flow([page = std::move(page), &args]() mutable {
    const bool accepted = eula_accepted(args);
    return silent_plugin_install(accepted, page.installables, page.dir, std::move(page.log_file),
                                 page.language);
  });
}

std::unique_ptr<SilentRun> pin_ready_result_flow(Result<void> result, PageCommon page) {
  return std::make_unique<ReadyRun>(std::move(result), page);
}

std::unique_ptr<SilentRun> pin_single_instance_flow(PageCommon page) {
  // Ends with the already-running error without doing any work.
  return pin_ready_result_flow(fail(Error::InstallerAlreadyRunning{}), page);
}

std::unique_ptr<SilentRun> silent_run_for(Page page, const InstallerArgs& args,
                                          SilentRunServices services) {
  // Each alternative of the Page variant maps to one run. MessagePage becomes a ready run that
  // fails with the page's own error, and only Install and Uninstall take parts of `services`.
  return std::visit(
      Overloaded{
          [&](InstallPage& p) { return box_silent_install(std::move(p), args, std::move(services.install)); },
          [&](UninstallPage& p) { return box_silent_uninstall(std::move(p), std::move(services.uninstall)); },
          [&](PatchPage& p) { return box_silent_patch(std::move(p), args); },
          [](MessagePage& p) { return pin_ready_result_flow(fail(std::move(p.error)), p.common); },
          [](CleanPage& p) { return box_silent_clean(std::move(p)); },
          [&](PluginPage& p) { return box_silent_plugin_install(std::move(p), args); },
          [](AlreadyRunningPage& p) { return pin_single_instance_flow(p.common); },
          [](ModifyPage& p) { return box_silent_modify(std::move(p)); },
      },
      page);
}

}  // namespace installer
