/*
 * Turns settings lists into the record's user inputs: setting_user_inputs walks lists and settings
 * in order, keeps only active settings, and asks the three helpers below for the value text,
 * emptiness and skip flag of each.
 */
#include "product_settings.hpp"

#include "base/overloaded.hpp"

namespace installer {

std::vector<UserInput> setting_user_inputs(std::span<const ProductSettingList> lists) {
  std::vector<UserInput> inputs;
  for (const auto& list : lists) {
    for (const auto& setting : list.settings) {
      if (!setting.common.active) continue;
      UserInput input;
      input.input_id = setting.common.input_id;
      input.value = setting_value_text(setting);
      // Skipped only when both hold, such as a switch that is off with skip_if_empty set, or an
      // empty text with it set.
      input.skip = setting_skip_if_empty(setting) && setting_value_empty(setting);
      inputs.push_back(std::move(input));
    }
  }
  return inputs;
}

std::string setting_value_text(const ProductSetting& setting) {
  // The generic branch returns every other kind's value string as it stands.
  return std::visit(Overloaded{
                        [](const BoolSetting& s) { return std::string(s.value ? "1" : "0"); },
                        [](const auto& s) { return s.value; },
                    },
                    setting.kind);
}

bool setting_value_empty(const ProductSetting& setting) {
  return std::visit(Overloaded{
                        [](const BoolSetting& s) { return !s.value; },
                        [](const auto& s) { return s.value.empty(); },
                    },
                    setting.kind);
}

bool setting_skip_if_empty(const ProductSetting& setting) {
  return std::visit([](const auto& s) { return s.skip_if_empty; }, setting.kind);
}

}  // namespace installer
