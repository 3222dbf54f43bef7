// The install page: the road by which a user installs the release. Language,
// licence, the pre-install results, the installation path, one step per
// product setting list, then the progress step that starts the install run and
// shows how it ended (success, warnings, failure with "Retry" and "Exit").
//
// Everything the page calls outside the window comes in `InstallServices`, so
// tests give stand-ins for the run, the script, the folder picker, the disk
// figures and the setting lists.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "gui/error_details.hpp"
#include "gui/install_controls.hpp"
#include "gui/settings_controls.hpp"
#include "gui/slideshow.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "pages.hpp"
#include "product_settings.hpp"
#include "size.hpp"

namespace installer::gui {

inline constexpr std::string_view kInstallTarget = "installer::gui::install";

// The calls of the install page beyond the window.
struct InstallServices {
  // The install run with its rollback; runs on a worker of the runtime.
  std::function<Result<InstallerWarnings>(InstallConfig)> install_with_rollback;
  // The script that removes the installer copy and the empty folders once the
  // installer has ended ("Exit" after a failed installation).
  std::function<Result<void>(const Path&)> start_post_uninstall_script;
  // The folder dialog of "Browse".
  FolderPicker pick_folder;
  // The figures of a directory for the products, and their recomputation for
  // another directory (required space kept).
  std::function<DiskSpaceInfo(const Path&, std::span<const Product>)> selection_space_info;
  std::function<void(DiskSpaceInfo&, const Path&)> disk_space_info;
  // The generated setting lists of the release (before the selection and the
  // pre-install results are applied).
  std::function<std::vector<ProductSettingList>()> setting_lists;
};

struct InstallBody {
  std::vector<ProductSettingList> product_settings;
  std::string install_path;
  std::vector<Product> products;
  std::optional<InstallConfig> config;  // the record of the run last started
  SlideshowState slideshow;
  bool install_redistributable = false;
  Path log_file;  // the log file the record names (the command line's)
  // No view sets these two; they go into the record as they are.
  bool install_explorer_integration = false;
  bool install_start_menu = false;
  InstallServices services;
};

using InstallWindowPage = Page<InstallBody>;

// The window page of start-up's install page, on its language step. `log_file`
// is the log file the failure step offers (empty when this run made none).
InstallWindowPage install_page(const InstallPage& record, Path log_file, InstallServices services);

// The state of the pre-install results step.
struct PreInstallResults {
  std::vector<PreInstallResultLine> lines;  // in display order
  bool came_back = false;                   // entered by Back of the path step
  PreInstallAction action = PreInstallAction::Continue;
};

PreInstallResults pre_install_outcome(const InstallBody& body, const PageHead& head, bool came_back);
// Fixes the selection to the release's product, builds its setting lists and
// the figures of the path step, and switches to it.
ViewSlot<InstallBody> proceed_to_installation(InstallBody& body, const PageHead& head);

// The products the run installs: the selection and the Explorer integration.
std::vector<Product> products_to_install(std::span<const Product> selection);

// The steps.
ViewBox<InstallBody> install_language_view();
ViewBox<InstallBody> install_licence_view();
ViewBox<InstallBody> pre_install_results_view(PreInstallResults results);
ViewBox<InstallBody> install_path_view(DiskSpaceInfo info);
ViewBox<InstallBody> install_settings_view(SettingsStepState state);
ViewBox<InstallBody> install_progress_view();
ViewBox<InstallBody> install_warnings_view(InstallerWarnings warnings);
ViewBox<InstallBody> install_failure_view(ErrorDetails details);

}  // namespace installer::gui
