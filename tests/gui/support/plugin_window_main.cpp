// The plug-in page in the native window, with the release's calls, for the
// tests that run it under Xvfb (the installer's own mode choice never shows
// this page).
//
//   gui_plugin_window LOG_FILE [EXECUTABLE]
//
// Builds the page from the family's products installed on the machine root
// (INSTALLER_MACHINE_ROOT) and runs it through the window branch, in a runtime
// as the installer's. EXECUTABLE stands for the running installer: the file
// the install copies into the product's installer folder. Logs go to standard
// output and to LOG_FILE. Exit code 0 when the window closed normally, 1 with
// the window layer's error text.
#include <cstdio>
#include <optional>
#include <string>

#include "base/paths.hpp"
#include "cli.hpp"
#include "gui/page_window.hpp"
#include "logging.hpp"
#include "pages.hpp"
#include "platform/process.hpp"
#include "runtime.hpp"

using namespace installer;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: gui_plugin_window LOG_FILE [EXECUTABLE]\n");
    return 2;
  }
  if (argc == 3) platform::set_current_executable_for_testing(Path(argv[2]));
  return run_process(installer_runtime_config(), [&] {
    InstallerArgs args;
    args.log_file = Path(argv[1]);
    args.log_file_given = true;
    LogGuards guards = set_up_logging(args);
    const Path log_file = guards.file ? args.log_file : Path();
    PluginPage page = plugin_page_new(args, args.dir);
    gui::WindowServices services;
    services.plugin = gui::release_plugin_services();
    const auto failure = gui::run_page_in_window(installer::Page(std::move(page)), log_file, std::move(services));
    if (failure) std::fprintf(stderr, "Error while running installer: %s\n", failure->c_str());
    guards.release();
    return failure ? 1 : 0;
  });
}
