#include "silent_runs.hpp"

#include <string>
#include <utility>

#include "base/overloaded.hpp"

namespace installer {

namespace {

class SilentInstallRun final : public SilentRun {
 public:
  SilentInstallRun(InstallPage page, const InstallerArgs& args, SilentInstallServices services)
      : page_(std::move(page)), args_(args), services_(std::move(services)) {}
  Result<void> run() override { return silent_install(std::move(page_), args_, services_); }

 private:
  InstallPage page_;
  const InstallerArgs& args_;
  SilentInstallServices services_;
};

class SilentUninstallRun final : public SilentRun {
 public:
  SilentUninstallRun(UninstallPage page, std::function<Result<void>(InstallConfig)> uninstall)
      : page_(std::move(page)), uninstall_(std::move(uninstall)) {}
  Result<void> run() override { return uninstall_(std::move(page_.config)); }

 private:
  UninstallPage page_;
  std::function<Result<void>(InstallConfig)> uninstall_;
};

// Ends with a result fixed when it was made; the page's data goes with it.
class ReadyRun final : public SilentRun {
 public:
  ReadyRun(Result<void> result, PageCommon page) : result_(std::move(result)), page_(page) {}
  Result<void> run() override { return std::move(result_); }

 private:
  Result<void> result_;
  PageCommon page_;
};

}  // namespace

std::unique_ptr<SilentRun> box_silent_install(InstallPage page, const InstallerArgs& args,
                                              SilentInstallServices services) {
  return std::make_unique<SilentInstallRun>(std::move(page), args, std::move(services));
}

std::unique_ptr<SilentRun> box_silent_uninstall(UninstallPage page,
                                                std::function<Result<void>(InstallConfig)> uninstall) {
  return std::make_unique<SilentUninstallRun>(std::move(page), std::move(uninstall));
}

std::unique_ptr<SilentRun> pin_ready_result_flow(Result<void> result, PageCommon page) {
  return std::make_unique<ReadyRun>(std::move(result), page);
}

std::unique_ptr<SilentRun> pin_single_instance_flow(PageCommon page) {
  return pin_ready_result_flow(fail(Error::InstallerAlreadyRunning{}), page);
}

std::unique_ptr<SilentRun> unavailable_flow(std::string_view mode) {
  return pin_ready_result_flow(fail(Error::ConfigurationError{std::string(mode) + " is not available"}),
                               PageCommon{});
}

std::unique_ptr<SilentRun> silent_run_for(Page page, const InstallerArgs& args,
                                          SilentRunServices services) {
  return std::visit(
      Overloaded{
          [&](InstallPage& p) { return box_silent_install(std::move(p), args, std::move(services.install)); },
          [&](UninstallPage& p) { return box_silent_uninstall(std::move(p), std::move(services.uninstall)); },
          [](PatchPage&) { return unavailable_flow("Patch"); },
          [](MessagePage& p) { return pin_ready_result_flow(fail(std::move(p.error)), p.common); },
          [](CleanPage&) { return unavailable_flow("Clean"); },
          [](PluginPage&) { return unavailable_flow("Plugin"); },
          [](AlreadyRunningPage& p) { return pin_single_instance_flow(p.common); },
          [](ModifyPage&) { return unavailable_flow("Modify"); },
      },
      page);
}

}  // namespace installer
