// The process entry and the main task.
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "cli.hpp"
#include "defaults.hpp"
#include "logging.hpp"
#include "release_identity.hpp"
#include "runtime.hpp"

namespace installer {
namespace {

constexpr std::string_view kTarget = "installer";

// The main task: its result is the process's exit code.
int async_main(int argc, const char* const* argv) {
  auto parsed = parse_installer_args(argc, argv);
  if (auto* code = std::get_if<int>(&parsed)) return *code;
  auto& args = std::get<InstallerArgs>(parsed);

  LogGuards guards = set_up_logging(args);

  LOG_INFO(kTarget, "Name: {}", kProductDisplayName);
  LOG_INFO(kTarget, "Version: {}", version_text());
  LOG_INFO(kTarget, "Revision: {}", kSourceRevision);

  LOG_INFO(kTarget, "Finished");
  guards.release();  // the log file first, then standard output
  return 0;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) {
  return installer::run_process(installer::installer_runtime_config(),
                                [&] { return installer::async_main(argc, argv); });
}
