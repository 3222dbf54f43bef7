// The clean page: an installation that cannot be used any more is taken off
// the machine's list of installed programs (its uninstall entry goes), and
// "Exit" starts the post-uninstall script for its folder when the folder is
// known.
//
// The page reaches the engine through `CleanServices`: the entry gives the
// release's (`release_clean_services`), tests give their own.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "pages.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kCleanPageTarget = "installer::gui::clean";

struct CleanServices {
  // Deletes the release's uninstall entry.
  std::function<RunResult()> clean;
  std::function<Result<void>(const Path&)> start_post_uninstall_script;
};

// The release's calls: `clean::run` and `start_post_uninstall_script`.
CleanServices release_clean_services();

struct CleanBody {
  std::optional<Path> install_location;  // the folder the script removes; none when unknown
  bool had_config = false;               // the installation's record could be read
  CleanServices services;
};

// The window page of the data page; `log_file` is what the failure view
// offers (empty when this run made none).
Page<CleanBody> clean_page(CleanPage record, Path log_file, CleanServices services);

ViewBox<CleanBody> clean_start_view();
ViewBox<CleanBody> clean_progress_view();

}  // namespace installer::gui
