// The process entry and the main task.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "cli.hpp"
#include "defaults.hpp"
#include "action.hpp"
#include "file_permissions.hpp"
#include "folder_picker.hpp"
#include "gui/app.hpp"
#include "gui/configuration.hpp"
#include "gui/page_window.hpp"
#include "gui/panels.hpp"
#include "install.hpp"
#include "logging.hpp"
#include "locking_processes.hpp"
#include "main_task.hpp"
#include "pages.hpp"
#include "patch.hpp"
#include "platform/com.hpp"
#include "platform/process_faults.hpp"
#include "post_uninstall.hpp"
#include "release_identity.hpp"
#include "runtime.hpp"
#include "silent_runs.hpp"
#include "single_instance.hpp"
#include "size.hpp"
#include "uninstall.hpp"
#include "windows_error.hpp"

namespace installer {
namespace {

constexpr std::string_view kTarget = "installer";

// The settings rules of the window's models, the install run with its
// rollback, the uninstall run and the post-uninstall script.
SilentRunServices release_services() {
  SilentRunServices services;
  services.install.apply_user_inputs = [](std::span<const Product> products,
                                          std::span<const UserInput> inputs) {
    return apply_user_inputs(products, inputs);
  };
  services.install.values_unique = [](std::span<const ProductSettingList> lists) {
    return settings_values_unique(lists, UINT64_MAX);
  };
  services.install.install = [](InstallConfig config) { return install_with_rollback(std::move(config)); };
  services.install.start_post_uninstall = [](const Path& dir) { return start_post_uninstall_script(dir); };
  services.uninstall = [](InstallConfig config) { return silent_uninstall(std::move(config)); };
  return services;
}

// The patch page's runs, lock check and script.
gui::PatchServices patch_services() {
  gui::PatchServices services;
  services.run_patch = [](InstallConfig next, InstallConfig installed, bool retry) {
    return run_patch(std::move(next), std::move(installed), retry);
  };
  services.rollback_modification = [](InstallConfig next, InstallConfig installed) {
    return rollback_modification(std::move(next), std::move(installed));
  };
  services.start_post_uninstall_script = [](const Path& dir) { return start_post_uninstall_script(dir); };
  services.lock_check = [](const InstallConfig& installed, const InstallConfig* next) {
    return installation_locking_processes(installed, next);
  };
  services.force_close = [](bool auto_close, const InstallConfig& installed, const InstallConfig* next) {
    return force_close_applications(auto_close, installed, next);
  };
  return services;
}

// The modify page's: the patch page's, the removal of an installation and the
// settings lists of the release.
gui::ModifyServices modify_services() {
  gui::PatchServices patch = patch_services();
  gui::ModifyServices services;
  services.run_patch = std::move(patch.run_patch);
  services.rollback_modification = std::move(patch.rollback_modification);
  services.rollback_installation = [](InstallConfig installed) { return rollback_installation(std::move(installed)); };
  services.start_post_uninstall_script = std::move(patch.start_post_uninstall_script);
  services.lock_check = std::move(patch.lock_check);
  services.force_close = std::move(patch.force_close);
  services.setting_lists = [](std::span<const Product> selected, std::span<const UserInput> inputs) {
    return apply_user_inputs(selected, inputs);
  };
  services.pick_folder = [](const Path& start) { return pick_folder(start); };
  return services;
}

// The runs the window's pages start.
gui::WindowServices window_services() {
  gui::WindowServices services;
  services.install.install_with_rollback = [](InstallConfig config) { return install_with_rollback(std::move(config)); };
  services.install.start_post_uninstall_script = [](const Path& dir) { return start_post_uninstall_script(dir); };
  services.install.pick_folder = [](const Path& start) { return pick_folder(start); };
  services.install.selection_space_info = [](const Path& dir, std::span<const Product> products) {
    return selection_space_info(dir, products);
  };
  services.install.disk_space_info = [](DiskSpaceInfo& info, const Path& dir) { disk_space_info(info, dir); };
  services.install.setting_lists = [] { return release_setting_lists(); };
  services.plugin = gui::release_plugin_services();
  services.patch = patch_services();
  services.modify = modify_services();
  services.uninstall = gui::release_uninstall_services();
  services.clean = gui::release_clean_services();
  return services;
}

// The mode chosen, its page, and its run in the window or silently. Returns
// the failure's text: the error's for a silent run, the window's own.
// `log_file`: the log file this run's logger made (empty when it made none),
// the only one a page offers or a failed window run opens.
std::optional<std::string> run_mode(const InstallerArgs& args, const Path& log_file) {
  LOG_INFO(kTarget, "Name: {}", kProductDisplayName);
  LOG_INFO(kTarget, "Version: {}", version_text());
  LOG_INFO(kTarget, "Revision: {}", kSourceRevision);
  if (const auto hr = platform::com::initialize_security(); hr < 0) {
    LOG_ERROR(kTarget, "Could not initialize Win API security: {}", windows_error_text(hr));
  }
  // Held until the run has ended, so a second installer is refused meanwhile.
  // The release's own lock keeps out the installers of its other patch levels
  // too: they work on the same installation. A refused run holds neither.
  const InstanceLocks locks = acquire_instance_locks(package_id(), release_id());
  Action action = choose_action(locks.holds(), args.uninstall);

  Path install_dir;
  if (action.is<Action::Install>()) {
    install_dir = args.dir ? *args.dir : default_install_dir();
    LOG_INFO(kTarget, "Language: {}", language_display_name(args.language));
    LOG_INFO(kTarget, "Dir: {}", path_text_lossy(install_dir));
    LOG_INFO(kTarget, "Log path: {}", path_text_lossy(args.log_file));
    LOG_INFO(kTarget, "Installer file name: {}", kInstallerFileName);
  }
  Page page = page_for_action(std::move(action), args, install_dir);
  std::optional<std::string> failure;
  if (!args.silent) {
    failure = gui::run_page_in_window(std::move(page), log_file, window_services());
  } else if (!print_eula_if_requested(args)) {
    if (auto ran = silent_run_for(std::move(page), args, release_services())->run(); !ran) {
      failure = fmt_error(ran.error());
    }
  }
  if (failure) {
    LOG_ERROR(kTarget, "Error while running installer: {}", *failure);
    // Opened only as the pages offer it: a regular file of this run, not a script.
    if (!args.silent && gui::log_file_link_shown(log_file)) open_with_shell(log_file);
  } else {
    LOG_INFO(kTarget, "Finished");
  }
  return failure;
}

// The main task: its result is the process's exit code.
int async_main(int argc, const char* const* argv) {
  auto parsed = parse_installer_args(argc, argv);
  if (auto* code = std::get_if<int>(&parsed)) return *code;
  auto& args = std::get<InstallerArgs>(parsed);

  make_log_file_absolute(args);
  LogGuards guards = set_up_logging(args);
  make_dir_absolute(args);
  const Path log_file = guards.file ? args.log_file : Path();
  int code = 1;
  if (auto checked = check_dir(args); !checked) {
    LOG_ERROR(kTarget, "Error while running installer: {}", fmt_error(checked.error()));
  } else {
    code = args.extract ? run_extract(*args.dir) : (run_mode(args, log_file) ? 1 : 0);
  }
  guards.release();  // the log file first, then standard output
  return code;
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) {
  // Before any thread starts: the test variables of this process (its end at a
  // chosen call, the record of its calls) are taken out of the environment, so
  // that nothing it starts acts on them.
  installer::platform::faults::take_process_variables();
  const int code = installer::run_process(installer::installer_runtime_config(),
                                          [&] { return installer::async_main(argc, argv); });
  installer::platform::faults::write_call_record();
  return code;
}
