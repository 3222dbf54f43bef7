#include "gui/settings_controls.hpp"

#include "gui/configuration.hpp"

namespace installer::gui {

std::optional<ShownSettingsList> settings_list_view(SettingsStepState& state, std::vector<ProductSettingList>& lists,
                                                    std::span<const Product> selected, Language language,
                                                    Region& region, const FolderPicker& pick_folder) {
  (void)selected;
  (void)language;
  (void)region;
  (void)pick_folder;
  state.all_unique = settings_values_unique(lists, state.index);
  if (state.index >= lists.size()) return std::nullopt;
  return ShownSettingsList{&lists[state.index], state.index};
}

}  // namespace installer::gui
