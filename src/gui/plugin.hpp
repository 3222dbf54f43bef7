// The plug-in page: installs this release into one of the family's products
// already on the machine. The user picks a licence region, accepts the
// licence, chooses a product from a list of cards and starts the install.
//
// While the product list shows, one refresh at a time looks (on the runtime)
// for running programs that hold the listed products' executables; a product
// with such programs shows them and cannot be chosen, and the install button
// looks again itself before the run starts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/paths.hpp"
#include "config.hpp"
#include "gui/app.hpp"
#include "installable.hpp"
#include "pages.hpp"
#include "product.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kPluginPageTarget = "installer::gui::plugin";
inline constexpr MessageId kContinueMessage = 38;
inline constexpr MessageId kAcceptMessage = 120;
inline constexpr MessageId kInstallMessage = 60;
inline constexpr MessageId kInstallServicePackMessage = 118;
inline constexpr MessageId kReinstallMessage = 53;

using InstallableList = std::vector<Installable>;

// The calls the page makes of the engine; the entry gives the release's
// (`release_plugin_services`), tests give their own.
struct PluginServices {
  // The list with each entry's running processes listed now (on the GUI
  // thread); an entry whose listing fails has none.
  std::function<InstallableList(InstallableList)> running_products;
  // Starts one refresh: some time later the list with fresh running
  // processes goes to the sender, which is then dropped. Never waits.
  std::function<void(Sender<InstallableList>, InstallableList)> refresh_running_products;
  // The processes that hold the products' executables in the directory.
  std::function<Result<std::vector<std::string>>(std::span<const Product>, const std::string&)> locking_processes;
  // The plug-in install run (on a runtime worker).
  std::function<RunResult(Path log_file, std::optional<Installable> selected, Language language)> install;
};

// The release's calls: `running_products`, `refresh_running_products_task`
// (after the usual delay), `product_exe_names` with `list_locking_processes`,
// and `run_plugin_install`.
PluginServices release_plugin_services();

struct PluginBody {
  InstallableList installables;           // as found; only the running processes change
  std::optional<Installable> selected;    // a copy of the chosen entry
  std::optional<std::string> dir;         // the --dir text; the views do not use it
  Path run_log_file;                      // the log file the run's record names
  std::span<const EulaEntry> regions = EULA_ENTRIES;  // the licence regions offered
  PluginServices services;
};

// The page of a plug-in run: the region step first, or the note that no
// product was found. Always English. `log_file` is the log file the failure
// view offers (empty when this run made none); the run's record names the
// record's own log file.
Page<PluginBody> plugin_page(const PluginPage& record, Path log_file, PluginServices services);

// The install button's label for the chosen product: "Install" (none chosen,
// or the plug-in missing), "Install service pack: <version>" (outdated),
// "Reinstall" (installed).
std::string install_button_label(const std::optional<Installable>& selected, Language language);

// Whether two entries are the same installation: the same name and version
// (`installable_version_text`) in the same directory.
bool same_installation(const Installable& a, const Installable& b);

// Takes the running processes of a refreshed list into the page's entries
// (each from its own installation in the list; entries without one keep
// theirs) and clears the choice when its installation now has running
// processes.
void merge_running_processes(InstallableList& installables, std::optional<Installable>& selected,
                             const InstallableList& refreshed);

}  // namespace installer::gui
