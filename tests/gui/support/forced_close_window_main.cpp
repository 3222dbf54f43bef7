// The uninstall page in the native window with a stand-in forced close, for
// the tests that run it under Xvfb and take its display away while the close
// works.
//
//   gui_forced_close_window LOG_FILE RELEASE_FILE MUTEX_NAME
//
// Takes the named mutex MUTEX_NAME (on INSTALLER_MACHINE_ROOT) as start-up
// takes the single-instance mutex, then shows the page's first view with one
// holder listed. Its "Retry" starts the stand-in close, which logs its start,
// waits until RELEASE_FILE exists, logs its end and answers a check without
// holders. Once the window's run is over the outcome is logged as start-up
// logs it ("Finished" or the error) and only then is the mutex released. Logs
// go to standard output and to LOG_FILE. Exit code 0 when the window closed
// normally, 1 with the window's error, 2 when the mutex was not taken.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "cli.hpp"
#include "gui/page_window.hpp"
#include "logging.hpp"
#include "pages.hpp"
#include "runtime.hpp"
#include "single_instance.hpp"

using namespace installer;

namespace {

constexpr std::string_view kTarget = "installer";
constexpr std::string_view kStandInTarget = "installer::test";

LockCheck held_close(const std::filesystem::path& release) {
  LOG_INFO(kStandInTarget, "The stand-in close started");
  // Bounded, so that a test that fails while holding cannot leave it running.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LOG_INFO(kStandInTarget, "The stand-in close ended");
  return LockCheck{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gui_forced_close_window LOG_FILE RELEASE_FILE MUTEX_NAME\n");
    return 2;
  }
  const std::filesystem::path release = argv[2];
  const std::string mutex_name = argv[3];
  return run_process(installer_runtime_config(), [&] {
    InstallerArgs args;
    args.log_file = Path(argv[1]);
    args.log_file_given = true;
    LogGuards guards = set_up_logging(args);
    const Path log_file = guards.file ? args.log_file : Path();
    int code = 2;
    {
      const SingleInstance instance = acquire_single_instance(mutex_name);
      if (instance.holds()) {
        UninstallPage record;
        record.log_file = log_file;
        record.lock_check = LockCheck{{"holder.exe"}, false, false, false};
        gui::WindowServices services;
        services.uninstall.locking_processes = [](const InstallConfig&) { return std::vector<std::string>{}; };
        services.uninstall.force_close = [release](bool, const InstallConfig&) { return held_close(release); };
        const auto failure =
            gui::run_page_in_window(installer::Page(std::move(record)), log_file, std::move(services));
        if (failure) {
          LOG_ERROR(kTarget, "Error while running installer: {}", *failure);
        } else {
          LOG_INFO(kTarget, "Finished");
        }
        code = failure ? 1 : 0;
      } else {
        LOG_ERROR(kTarget, "The mutex {} is taken", mutex_name);
      }
    }  // the mutex goes after the outcome, as start-up releases it
    guards.release();
    return code;
  });
}
