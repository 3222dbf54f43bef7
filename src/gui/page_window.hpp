// The window branch of a run: the page of the chosen mode turned into its
// window page and run in the native window until the window closes.
//
// The pages reach the engine's runs through `WindowServices`, a table of
// callables that the entry fills with the real runs and tests fill with
// stand-ins.
#pragma once

#include <optional>
#include <string>

#include "base/paths.hpp"
#include "gui/clean.hpp"
#include "gui/install.hpp"
#include "gui/modify.hpp"
#include "gui/patch.hpp"
#include "gui/plugin.hpp"
#include "gui/uninstall.hpp"
#include "pages.hpp"

namespace installer::gui {

// The calls the window pages make of the engine, one member per page type that
// starts runs.
struct WindowServices {
  InstallServices install;
  PluginServices plugin;
  PatchServices patch;
  ModifyServices modify;
  UninstallServices uninstall;
  CleanServices clean;
};

// Runs the page in the native window (500 × 200 when it asks for the small
// window, else 800 × 510) until it closes. Returns the window layer's text when
// the window cannot be made, or when its display was lost under a page without
// a run. A window that ends before its page's run has shown its outcome (its
// display lost) waits for the run and returns the run's error, if any, after
// logging the window's. It waits as well for a forced close of the
// applications that is still going, and logs the close's end. `log_file` is
// the log file the pages offer (empty when this run made none). With
// INSTALLER_GUI_WIDGETS set, the widgets of each changed frame go to that file.
// However the window ended, the post-uninstall script its page owed is started
// before this returns (see `window_outcome`).
std::optional<std::string> run_page_in_window(installer::Page page, const Path& log_file, WindowServices services);

// What follows the end of a page's window (`window_failure`: the window
// layer's text when the window or its display was lost): waits for a forced
// close and for a run still going and logs how they ended, then starts the
// post-uninstall script that the page owed at its end (the one its "Exit"
// would have started, also for a run that has ended in such a result since),
// once. Returns the text of the window's or the run's error, if any.
std::optional<std::string> window_outcome(PageHead& head, std::optional<std::string> window_failure);

}  // namespace installer::gui
