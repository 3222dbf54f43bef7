// The controls of one settings step: the settings list whose index is the
// step's, in rows and columns, one block per setting with its caption, its
// editor and its feedback line. They keep the step's state (uniqueness, the
// active map that dependencies read) up to date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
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

// The parts of a settings step, outermost first.

// One list: the row of its products' names, its heading, then its rows with a
// line between two rows.
void product_settings_list(SettingsStepState& state, ProductSettingList& list, std::span<const Product> selected,
                           Language language, Region& region, const FolderPicker& pick_folder);
// The names of the list's products that are selected, each followed by " • ",
// then "Settings".
void product_bullet_list(const ProductSettingList& list, std::span<const Product> selected, Language language,
                         Region& region);
// The blocks of row `row`, left to right: a setting without a column takes
// what is left of the row, one with a column `half`; one whose column is not
// below the list's columns is not drawn.
void product_settings_entry(SettingsStepState& state, ProductSettingList& list, std::uint8_t row, float half,
                            Language language, Region& region, const FolderPicker& pick_folder);
// One setting's block, `width` wide, with ids of its own.
void setting_block(SettingsStepState& state, ProductSetting& setting, std::size_t position, float width,
                   Language language, Region& region, const FolderPicker& pick_folder);
// What a block holds: the editor of the setting's kind, its feedback line and
// its uniqueness line; records the setting in the state's active map.
void settings_value_table(SettingsStepState& state, ProductSetting& setting, Language language, Region& region,
                          const FolderPicker& pick_folder);
// The caption of a choice and, while something was typed, "Filter: (typed)".
void settings_filter_field(const ProductSetting& setting, Language language, Region& region);
// "Browse": the picker opens at the value; a chosen folder becomes the value
// and is checked. True when the value was replaced.
bool settings_browse_button(ProductSetting& setting, Language language, Region& region,
                            const FolderPicker& pick_folder);
// While a choice's list is open: letters, digits and "-" typed this frame are
// added to its filter, Backspace and Delete take off its last character.
void type_ahead_filter(ChoiceSetting& choice, Region& region);
// The positions of the options shown for `filter`: those whose value starts
// with the longest start of `filter` that some option's value starts with (all
// of them for an empty filter), so a key that matches nothing changes nothing.
std::vector<std::size_t> filter_entries_by_prefix(std::span<const ChoiceOption> options, std::string_view filter);

}  // namespace installer::gui
