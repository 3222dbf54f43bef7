// The validation of product settings (patterns matched with RE2, ranges,
// folder checks), the uniqueness rule across settings, the completeness of a
// settings step, and the settings filled from stored user inputs. The setting
// types and their conversion into user inputs are in product_settings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install_config.hpp"
#include "product.hpp"
#include "product_settings.hpp"

namespace installer {

// The release's generated setting lists (this release defines none).
std::vector<ProductSettingList> release_setting_lists();

// The lists of `generated` whose products are empty or meet `selected`, numbered
// from 0, each setting filled from the first input with its id (and then marked
// active) and validated.
std::vector<ProductSettingList> apply_user_inputs(std::vector<ProductSettingList> generated,
                                                  std::span<const Product> selected,
                                                  std::span<const UserInput> inputs);
// The same over the release's lists.
std::vector<ProductSettingList> apply_user_inputs(std::span<const Product> selected,
                                                  std::span<const UserInput> inputs);

// Recomputes `valid`.
void validate_setting(ProductSetting& setting);

// Active exactly when the setting depends on nothing; the default put back; validated.
void commit_setting_value(ProductSetting& setting);

// The folder check of a Path setting; true for other kinds.
bool check_setting_path(const ProductSetting& setting);

// Whether the active settings of each unique_group in the lists with index <= up_to
// all have different value texts.
bool settings_values_unique(std::span<const ProductSettingList> lists, std::uint64_t up_to);

// Whether a settings step may be left: every setting of the list is valid and
// the step's uniqueness check holds.
bool settings_list_complete(const ProductSettingList& list, const SettingsStepState& state);

// Signed 32-bit decimal: optional sign, one or more digits, nothing else.
std::optional<std::int32_t> parse_setting_integer(std::string_view text);
// A 32-bit float in the standard decimal grammar (also inf, infinity and nan).
std::optional<float> parse_setting_float(std::string_view text);

}  // namespace installer
