// The modify page: repairs or re-configures the installed product in one pass
// (the installed configuration removed, a newly built one installed), and
// after a failure offers to remove the product.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "gui/settings_controls.hpp"
#include "gui/slideshow.hpp"
#include "install_config.hpp"
#include "locking_processes.hpp"
#include "pages.hpp"
#include "product_settings.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kModifyPageTarget = "installer::gui::modify";

// What the modify page calls of the engine and of the settings rules; the
// entry gives the real calls and tests give stand-ins.
struct ModifyServices {
  // The patch run (the page always passes `retry` false).
  std::function<RunResult(InstallConfig new_config, InstallConfig old_config, bool retry)> run_patch;
  // Removes what both configurations put on the machine (after a failed run).
  std::function<RunResult(InstallConfig new_config, InstallConfig old_config)> rollback_modification;
  // Removes what the installed configuration put on the machine (no run was started).
  std::function<RunResult(InstallConfig installed)> rollback_installation;
  std::function<Result<void>(const Path& install_dir)> start_post_uninstall_script;
  std::function<LockCheck(const InstallConfig& installed, const InstallConfig* next)> lock_check;
  std::function<LockCheck(bool auto_close, const InstallConfig& installed, const InstallConfig* next)> force_close;
  // The settings lists of the selected products, filled from the installed inputs.
  std::function<std::vector<ProductSettingList>(std::span<const Product> selected,
                                                std::span<const UserInput> inputs)>
      setting_lists;
  FolderPicker pick_folder;
};

struct ModifyBody {
  InstallConfig installed_config;
  std::vector<Product> products;  // the installed products without the Explorer integration
  std::vector<ProductSettingList> product_settings;
  std::optional<InstallConfig> config;  // the configuration of the modify run, once started
  SlideshowState slideshow;
  bool install_explorer_integration = false;
  bool install_start_menu = false;
  Path run_log_file;  // this run's log file, written into the new configuration
  ModifyServices services;
};

// The configuration the modify run installs: the installed record's directory,
// language and redistributable flag, the page's products, flags and settings,
// the installed pre-install runs, this release's lists and this run's log file.
InstallConfig modify_install_config(const ModifyBody& body);

// The window page of the modify mode. `log_file` is what the failure views
// offer (empty when this run made none); the record's own log file goes into
// the new configuration.
Page<ModifyBody> modify_page(ModifyPage record, Path log_file, ModifyServices services);

ViewBox<ModifyBody> modify_start_view(LockCheck lock);
ViewBox<ModifyBody> modify_settings_view(std::uint64_t index);
ViewBox<ModifyBody> modify_progress_view();

}  // namespace installer::gui
