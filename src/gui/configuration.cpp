/*
 * Validates installer settings and parses their numeric texts. apply_user_inputs keeps the
 * generated setting lists that apply to the selected products and renumbers them. It copies each
 * matching user input into its setting, marks it active and validates it. validate_setting chooses
 * a text, choice, number or path check by setting kind and treats inactive settings as valid.
 * commit_setting_value resets a setting to its default and validates it again, and
 * settings_values_unique checks that active values sharing a unique_group differ.
 */
#include "gui/configuration.hpp"
#include "base/overloaded.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "release_identity.hpp"

namespace installer {

namespace {

constexpr std::string_view kTarget = "installer::gui::configuration";
// The probe folder of the folder check: a dot and the release's package id.
std::string probe_folder_name() { return "." + package_id(); }


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional empty value passes. Otherwise the value must be non-empty, match the pattern
// somewhere in it (a partial match, not a full one) and have a byte length inside the inclusive
// bounds; for example, min 3 and max 5 accept "abcd" and reject "ab".
bool text_valid(const TextSetting& s) {
  if (!s.required && s.value.empty()) return true;
  bool matches = true;
  if (s.pattern) {
    // Compiled on every validation: the pattern is release data and rarely long.
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re(*s.pattern, options);
    // A pattern that does not compile is logged and ignored, so the value is judged on emptiness
    // and length alone.
    if (!re.ok()) {
      LOG_ERROR(kTarget, "Could not create regex");
    } else {
      matches = RE2::PartialMatch(s.value, re);
    }
  }
  const auto length = static_cast<std::uint64_t>(s.value.size());
  return !s.value.empty() && matches && (!s.min_length || length >= *s.min_length) &&
         (!s.max_length || length <= *s.max_length);
}

// Required: the value must equal one of the option values. Optional: an empty value also passes.
// Only presence counts, so repeated option values change nothing.
bool choice_valid(const ChoiceSetting& s) {
  const bool found = std::any_of(s.options.begin(), s.options.end(),
                                 [&](const ChoiceOption& o) { return o.value == s.value; });
  if (s.required) return !s.value.empty() && found;
  return s.value.empty() || found;
}

// A successful parse is stored in s.number even when a bound then fails, while a failed parse
// leaves the old number. Bounds are inclusive: with min 1 and max 10, "10" passes and "11" fails.
// A NaN fails any bound that is set, because every comparison with it is false.
template <class S, class Parse>
bool number_valid(S& s, Parse parse) {
  if (!s.required && s.value.empty()) return true;
  auto number = parse(s.value);
  if (!number) return false;
  s.number = *number;
  return (!s.min || s.number >= *s.min) && (!s.max || s.number <= *s.max);
}

// Empty passes only when optional, and a path not required to be a folder passes unchecked. A
// folder must exist and allow the probe folder to be created and removed inside it.
bool path_check(const PathSetting& s) {
  if (s.value.empty()) return !s.required;
  if (!s.must_be_directory) return true;
  const Path dir = path_from_text(s.value);
  auto meta = platform::metadata(dir);
  if (!meta || meta->type != platform::FileType::Directory) return false;
  const Path probe = dir / probe_folder_name();
  // The probe must be made here: an entry of that name that is already there
  // fails the check, as creating it would, and is left alone.
  if (platform::symlink_metadata(probe)) return false;
  if (!platform::create_directories(probe)) return false;
  // The check also fails when the probe cannot be removed again.
  return static_cast<bool>(platform::remove_directory(probe));
}

// Order of magnitude of a decimal number text (digits, optional point, optional
// exponent): true when it is at least 1.
bool decimal_at_least_one(std::string_view text) {
  // Stays 0 when the text has no exponent.
  long long exponent = 0;
  const auto e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    long long parsed = 0;
    auto r = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), parsed);
    // An exponent beyond the range of long long decides by its sign alone.
    exponent = r.ec == std::errc() ? parsed
                                   : (!exp_text.empty() && exp_text[0] == '-'
                                          ? std::numeric_limits<long long>::min() / 2
                                          : std::numeric_limits<long long>::max() / 2);
    // Only the mantissa is left for the magnitude test.
    text = text.substr(0, e);
  }
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const auto first = whole.find_first_not_of('0');
  // A mantissa with d significant integer digits lies in [10^(d-1), 10^d), so the value reaches 1
  // exactly when exponent > -d; for example, "123e-2" has d = 3, -2 > -3, and the value is 1.23.
  if (first != std::string_view::npos) {
    const auto digits = static_cast<long long>(whole.size() - first);
    return exponent > -digits;  // value >= 10^(digits - 1 + exponent)
  }
  // No point and only zeros means the value is zero.
  if (point == std::string_view::npos) return false;
  const std::string_view fraction = text.substr(point + 1);
  const auto nonzero = fraction.find_first_not_of('0');
  // An all-zero fraction is zero as well.
  if (nonzero == std::string_view::npos) return false;
  // With the first nonzero fraction digit at index k, the value lies in [10^(exp-k-1),
  // 10^(exp-k)), so it reaches 1 exactly when exp > k; for example, "0.005e3" has k = 2, 3 > 2,
  // and the value is 5.
  return exponent > static_cast<long long>(nonzero);  // value >= 10^(exponent - nonzero - 1)
}

}  // namespace

// The digits are checked by hand so that "", "+", "-" and anything with other characters give
// nothing. A value outside the int32 range fails in from_chars, so "2147483648" gives nothing and
// "+42" gives 42.
std::optional<std::int32_t> parse_setting_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // from_chars accepts a leading '-' but not '+', so only a plus is removed.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The sign is taken off first, so "-inf" gives negative infinity; "nan" ignores the sign.
std::optional<float> parse_setting_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const float sign = negative ? -1.0F : 1.0F;
  if (equals_ignore_ascii_case(text, "inf") || equals_ignore_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignore_ascii_case(text, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // digits [ "." digits ] [ ("e" | "E") [sign] digits ], at least one mantissa digit.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  // A mantissa needs at least one digit: "5." and ".5" pass, while "." and ".e5" fail.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    // An exponent marker needs digits after it, so "1e" and "1e+" fail.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Leftover characters fail, for example "1.5f".
  if (i != text.size()) return std::nullopt;

  float value = 0.0F;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value,
                           std::chars_format::general);
  // For example, "1e39" becomes infinity and "1e-50" becomes zero, each with the sign applied
  // afterwards.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as IEEE rounding does.
    value = decimal_at_least_one(text) ? std::numeric_limits<float>::infinity() : 0.0F;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::vector<ProductSettingList> release_setting_lists() { return {}; }

// A list tied to no products always stays; otherwise it stays when any of its products is
// selected. Kept lists are renumbered 0, 1, 2 in order, so each index equals the list's position.
std::vector<ProductSettingList> apply_user_inputs(std::vector<ProductSettingList> generated,
                                                  std::span<const Product> selected,
                                                  std::span<const UserInput> inputs) {
  std::vector<ProductSettingList> lists;
  for (auto& list : generated) {
    const bool kept = list.products.empty() ||
                      std::any_of(list.products.begin(), list.products.end(), [&](Product p) {
                        return std::find(selected.begin(), selected.end(), p) != selected.end();
                      });
    if (!kept) continue;
    list.index = lists.size();
    lists.push_back(std::move(list));
  }
  for (auto& list : lists) {
    for (auto& setting : list.settings) {
      // Only the first input with a matching id is applied. A bool becomes true only for the exact
      // text "1", and other kinds take the text as is. A setting without an input keeps its value
      // and active flag, and is validated either way.
      if (!inputs.empty()) {
        auto input = std::find_if(inputs.begin(), inputs.end(), [&](const UserInput& in) {
          return in.input_id == setting.common.input_id;
        });
        if (input != inputs.end()) {
          std::visit(Overloaded{
                         [&](BoolSetting& s) { s.value = input->value == "1"; },
                         [&](auto& s) { s.value = input->value; },
                     },
                     setting.kind);
          setting.common.active = true;
        }
      }
      validate_setting(setting);
    }
  }
  return lists;
}

std::vector<ProductSettingList> apply_user_inputs(std::span<const Product> selected,
                                                  std::span<const UserInput> inputs) {
  return apply_user_inputs(release_setting_lists(), selected, inputs);
}

void validate_setting(ProductSetting& setting) {
  // Inactive settings never block completion.
  if (!setting.common.active) {
    setting.common.valid = true;
    return;
  }
  setting.common.valid = std::visit(
      Overloaded{
          [](TextSetting& s) { return text_valid(s); },
          [](BoolSetting&) { return true; },
          [](ChoiceSetting& s) { return choice_valid(s); },
          [](IntegerSetting& s) { return number_valid(s, parse_setting_integer); },
          [](FloatSetting& s) { return number_valid(s, parse_setting_float); },
          [](PathSetting& s) { return path_check(s); },
      },
      setting.kind);
}

void commit_setting_value(ProductSetting& setting) {
  // A setting that depends on another starts inactive, and all others start active.
  setting.common.active = !setting.common.depends_on.has_value();
  std::visit(Overloaded{
                 [](IntegerSetting& s) {
                   s.value = s.default_value;
                   // The number is parsed again from the default so it matches the value; a
                   // default that does not parse gives 0.
                   s.number = parse_setting_integer(s.default_value).value_or(0);
                 },
                 [](FloatSetting& s) {
                   s.value = s.default_value;
                   s.number = parse_setting_float(s.default_value).value_or(0.0F);
                 },
                 [](auto& s) { s.value = s.default_value; },
             },
             setting.kind);
  validate_setting(setting);
}

// Non-path settings pass. A path setting runs the full path_check, probe included, whether or not
// it is active.
bool check_setting_path(const ProductSetting& setting) {
  const auto* path = std::get_if<PathSetting>(&setting.kind);
  return path == nullptr || path_check(*path);
}

// Complete only when uniqueness holds and every setting is valid, with inactive settings counting
// as valid.
bool settings_list_complete(const ProductSettingList& list, const SettingsStepState& state) {
  return state.all_unique &&
         std::all_of(list.settings.begin(), list.settings.end(),
                     [](const ProductSetting& s) { return s.common.valid; });
}

// Per group, the count of values must equal the count of distinct values, so any repeat fails.
// Only active settings in lists with index ≤ up_to take part, and values are compared as raw text,
// so "1" and "01" differ. For example, a, b, a in one group gives 3 values and 2 distinct, which
// is false.
bool settings_values_unique(std::span<const ProductSettingList> lists, std::uint64_t up_to) {
  struct Group {
    std::size_t values = 0;
    std::set<std::string> distinct;
  };
  std::map<std::string, Group> groups;
  auto add = [&](const std::optional<std::string>& group, const std::string& value) {
    // Settings without a unique_group are not compared.
    if (!group) return;
    auto& g = groups[*group];
    ++g.values;
    g.distinct.insert(value);
  };
  for (const auto& list : lists) {
    if (list.index > up_to) continue;
    for (const auto& setting : list.settings) {
      if (!setting.common.active) continue;
      std::visit(Overloaded{
                     [&](const TextSetting& s) { add(s.unique_group, s.value); },
                     [&](const IntegerSetting& s) { add(s.unique_group, s.value); },
                     [&](const FloatSetting& s) { add(s.unique_group, s.value); },
                     [](const auto&) {},
                 },
                 setting.kind);
    }
  }
  return std::all_of(groups.begin(), groups.end(),
                     [](const auto& g) { return g.second.distinct.size() == g.second.values; });
}

}  // namespace installer
