// Product settings: the extra values a product may ask for before it is
// installed (texts, switches, choices, whole and decimal numbers, folders),
// grouped into one list per settings step, and their conversion into the user
// inputs of the installation record. Their validation is in gui/configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "install_config.hpp"
#include "messages.hpp"
#include "product.hpp"

namespace installer {

// The kinds are named as the settings call them; `Path` as a kind lives only
// inside this enumeration's scope.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class SettingKind : std::uint8_t { Text, Bool, Choice, Integer, Float, Path };
#pragma GCC diagnostic pop

// The part every kind of setting carries.
struct SettingCommon {
  std::string input_id;                       // matched against UserInput::input_id
  std::vector<std::string> pre_install_ids;   // runs substituted into default_template
  std::string default_template;               // "{id}" stands for a pre-install result
  std::optional<std::string> depends_on;      // input_id of the setting this one needs
  std::optional<float> height;                // block height in points
  std::optional<std::uint8_t> column;         // column in its row; none = whole row
  bool valid = false;
  bool active = false;
  MessageId label = kNoMessage;
  MessageId hint = kNoMessage;
  std::uint8_t row = 0;
};

struct TextSetting {
  std::optional<std::uint64_t> min_length;  // in bytes
  std::optional<std::uint64_t> max_length;
  std::string value;
  std::string default_value;
  std::optional<std::string> pattern;       // searched anywhere in the value
  std::optional<std::string> unique_group;
  bool skip_if_empty = false;
  bool required = false;
};

struct BoolSetting {
  bool value = false;
  bool default_value = false;
  bool skip_if_empty = false;  // skip when off
};

struct ChoiceOption {
  std::string name;
  std::string value;
};

struct ChoiceSetting {
  std::vector<ChoiceOption> options;
  std::string value;
  std::string filter;  // what the user typed while the list was open
  std::string default_value;
  bool skip_if_empty = false;
  bool required = false;
};

struct IntegerSetting {
  std::string value;  // as typed
  std::string default_value;
  std::optional<std::string> unique_group;
  std::optional<std::int32_t> min;
  std::optional<std::int32_t> max;
  std::int32_t number = 0;  // last value that parsed
  bool skip_if_empty = false;
  bool required = false;
};

struct FloatSetting {
  std::string value;  // as typed
  std::string default_value;
  std::optional<std::string> unique_group;
  std::optional<float> min;
  std::optional<float> max;
  float number = 0.0F;
  bool skip_if_empty = false;
  bool required = false;
};

struct PathSetting {
  std::string value;
  std::string default_value;
  bool skip_if_empty = false;
  bool required = false;
  bool must_be_directory = false;
};

struct ProductSetting {
  SettingCommon common;
  std::variant<TextSetting, BoolSetting, ChoiceSetting, IntegerSetting, FloatSetting, PathSetting>
      kind;

  SettingKind setting_kind() const { return static_cast<SettingKind>(kind.index()); }
};

// One settings step: the settings of one or more products.
struct ProductSettingList {
  std::vector<Product> products;  // empty: belongs to every selection
  std::vector<ProductSetting> settings;
  std::uint64_t index = 0;        // position among the lists kept for the selection
  MessageId heading = kNoMessage;
  std::uint8_t rows = 0;
  std::uint8_t columns = 0;
};

// The state of the page that shows settings steps.
struct SettingsStepState {
  std::map<std::string, bool> active;  // input_id -> active, valid (and on, for a switch)
  std::uint64_t index = 0;
  bool all_unique = true;
};

// One user input per active setting, in list and setting order: its id, its
// value text, and skip when it is empty (a switch: off) and skip_if_empty is on.
std::vector<UserInput> setting_user_inputs(std::span<const ProductSettingList> lists);

// "1"/"0" for a switch, the value text for every other kind.
std::string setting_value_text(const ProductSetting& setting);

// Whether a setting counts as empty for skip_if_empty (a switch: when it is off).
bool setting_value_empty(const ProductSetting& setting);

// The skip_if_empty flag of any kind.
bool setting_skip_if_empty(const ProductSetting& setting);

}  // namespace installer
