// The controls of one settings step: the settings list whose index is the
// step's, in rows and columns, one block per setting with its caption, its
// editor and its feedback line. They keep the step's state (uniqueness, the
// active map that dependencies read) up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "gui/region.hpp"
#include "product.hpp"
#include "product_settings.hpp"
#include "windows_error.hpp"

namespace installer::gui {

// The folder picker a "Browse" button opens (tests give a stand-in).
using FolderPicker = std::function<Expected<Path, WindowsError>(const Path& start)>;

// The list a settings step shows and its index.
struct ShownSettingsList {
  ProductSettingList* list = nullptr;
  std::uint64_t index = 0;
};

// Recomputes `all_unique` over the lists up to the state's index; draws the
// list with the state's index and returns it, or draws nothing and returns
// none when there is no such list.
std::optional<ShownSettingsList> settings_list_view(SettingsStepState& state, std::vector<ProductSettingList>& lists,
                                                    std::span<const Product> selected, Language language,
                                                    Region& region, const FolderPicker& pick_folder);

}  // namespace installer::gui
