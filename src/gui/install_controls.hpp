// The blocks the install page's steps draw: the language list, the lines of
// the pre-install results and the installation path block (caption, "Browse"
// and the path field, the disk-space line and the checks of the folder).
// None keeps state of its own; each draws from the values its step lends it.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/paths.hpp"
#include "gui/region.hpp"
#include "gui/settings_controls.hpp"
#include "install_config.hpp"
#include "product.hpp"
#include "size.hpp"

namespace installer::gui {

inline constexpr float kLanguageListMaxHeight = 380;
inline constexpr float kPathBlockMinHeight = 185;

// The languages the list offers, in its order.
inline constexpr Language kListedLanguages[] = {Language::DE, Language::EN, Language::ES,
                                                Language::FR, Language::IT, Language::JA,
                                                Language::KO, Language::RU, Language::ZH};

// The list of languages, each row in its own font family, the page's language
// selected. A click queues the row's font set (it applies between frames) and
// makes the row's language the page's.
void language_list_block(Region& region, Language& language);

// One line of the pre-install results step.
struct PreInstallResultLine {
  std::string message;  // the message in the page language
  std::string stdout;
  bool use_stdout_value = false;
  PreInstallAction action = PreInstallAction::Continue;
};

// The lines, added from the bottom up: each line's output (when it shows it)
// and then its message, warnings in the warning colour, errors in the error
// colour, the others in the text colour.
void pre_install_result_lines(Region& region, std::span<const PreInstallResultLine> lines);

// Recomputes the figures of `info` for another directory (required space kept).
using DiskSpaceUpdate = std::function<void(DiskSpaceInfo&, const Path&)>;

// The installation path block: message 35, "Browse" and the path field, the
// disk-space line and the checks of the folder. "Browse" opens the picker at
// the path (the frame waits); a chosen folder replaces the path. A changed
// path recomputes the figures at once. A path holding a character that no
// Windows path holds is invalid (message 30), whatever its figures.
void installation_path_block(Region& region, std::string& install_path, DiskSpaceInfo& info, Language language,
                             const FolderPicker& pick_folder, const DiskSpaceUpdate& update);

// Whether the folder's figures let the installation start: the free space is
// known and enough, the folder is there and writable (a folder that is not
// empty only warns).
bool install_path_usable(const DiskSpaceInfo& info);

}  // namespace installer::gui
