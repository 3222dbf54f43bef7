/*
 * Draws one settings step from the list at the state's index. product_settings_list lays out that
 * list's product names, heading and rows. For each row it first measures every drawn block with
 * block_height to size the row, then product_settings_entry draws the blocks through setting_block
 * and settings_value_table. settings_value_table edits a setting and writes its entry in
 * state.active, which dependency_met reads for later blocks and in later frames. Choice editors
 * narrow their options with type_ahead_filter and filter_entries_by_prefix.
 */
#include "gui/settings_controls.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "gui/configuration.hpp"
#include "gui/custom_button.hpp"
#include "gui/toolkit.hpp"
#include "gui/message_texts.hpp"

namespace installer::gui {

namespace {

// Space between the parts of a list, and the line between two rows.
constexpr float kListSpace = 10;
constexpr float kRowLineSpacing = 6;
// The height of a block that does not give its own (a switch's block follows
// its content).
constexpr float kBlockHeight = 85;
// The horizontal inner margin of buttons: two half-width blocks and the gap
// between them fill a row.
constexpr float kButtonMargin = 4;

bool is_bool(const ProductSetting& setting) { return setting.setting_kind() == SettingKind::Bool; }

// Whether the setting this one depends on is active, valid (and on) as far as
// the blocks drawn so far tell.
bool dependency_met(const SettingsStepState& state, const ProductSetting& setting) {
  // A setting without a dependency is always treated as met.
  if (!setting.common.depends_on) return true;
  // A dependency with no entry in the map yet counts as unmet. The stored value is valid && active
  // && on, as written by settings_value_table.
  auto it = state.active.find(*setting.common.depends_on);
  return it != state.active.end() && it->second;
}

// Whether a setting of this row is drawn at all.
bool drawn_in_row(const ProductSettingList& list, const ProductSetting& setting, std::uint8_t row) {
  // A setting with no column is drawn in its row. One whose column is at or past list.columns is
  // hidden, both here and in the height pass of product_settings_list.
  return setting.common.row == row && (!setting.common.column || *setting.common.column < list.columns);
}

// The feedback line under an editor: the hint (in the warning colour while the
// value is invalid), else "invalid value" while it is invalid, else nothing.
std::optional<RichText> feedback_line(const ProductSetting& setting, Language language, const Visuals& visuals) {
  const SettingCommon& c = setting.common;
  // A hint takes precedence over the invalid-value line; it shows in the normal colour while valid
  // and the warning colour while invalid.
  if (c.hint != kNoMessage) {
    return small_colored_text(text_of(c.hint, language),
                              c.valid ? visuals.noninteractive.fg_stroke.colour : visuals.warn_fg);
  }
  if (!c.valid) return small_colored_text(text_of(82, language), visuals.warn_fg);
  return std::nullopt;
}

// A switch's block is as high as the switch and its feedback line; the other
// blocks have their given height or 85 points.
float block_height(const SettingsStepState& state, const ProductSetting& setting, float width, Language language,
                   Region& region) {
  // Only switches get a measured height; every other kind uses its own height, or kBlockHeight
  // when none is given.
  if (!is_bool(setting)) return setting.common.height.value_or(kBlockHeight);
  // A switch whose dependency is unmet gets a zero-height block, matching settings_value_table,
  // which then draws no editor.
  if (!dependency_met(state, setting)) return 0;
  // As the switch lays out its caption: wrapped at the block's width less the
  // button margins plus the icon gap.
  Vec2 caption = region.measure(RichText(text_of(setting.common.label, language)),
                                width - 2 * kMarginX + kIconGap);
  // The measured caption height is adjusted by the switch's margins, then the interactive height
  // is added.
  float height = caption.y - 4 * kMarginY + kInteractHeight;
  // The hint line that feedback_line will show adds one item spacing plus its small-text height.
  if (setting.common.hint != kNoMessage) {
    height += region.style().item_spacing.y + region.measure(small_text(text_of(setting.common.hint, language))).y;
  }
  return height;
}

// The caption above an editor.
void caption_label(const ProductSetting& setting, Language language, Region& region) {
  region.label(RichText(text_of(setting.common.label, language)));
}

void text_editor(ProductSetting& setting, std::string& value, Language language, Region& region) {
  caption_label(setting, language, region);
  // Only an edit made in this frame triggers revalidation.
  if (region.text_field("value", value, region.available_size().x).changed) validate_setting(setting);
}

void path_editor(ProductSetting& setting, Language language, Region& region, const FolderPicker& pick_folder) {
  caption_label(setting, language, region);
  auto& path = std::get<PathSetting>(setting.kind);
  // The row is tall enough for both a standard interactive widget and a button's text with its
  // vertical padding.
  float height = std::max(region.style().interact_height,
                          region.measure(RichText("Ag").sized(kButtonTextSize)).y + 2 * region.style().button_padding.y);
  region.row(height, [&](Region& row) {
    settings_browse_button(setting, language, row, pick_folder);
    // A typed path is checked with check_setting_path, the same check the Browse button uses.
    if (row.text_field("value", path.value, row.available_size().x).changed) {
      setting.common.valid = check_setting_path(setting);
    }
  });
}

void choice_editor(ProductSetting& setting, Language language, Region& region) {
  auto& choice = std::get<ChoiceSetting>(setting.kind);
  float height = region.measure(RichText("Ag")).y;
  region.row(height, [&](Region& row) { settings_filter_field(setting, language, row); });
  // The drop-down is narrowed by kButtonMargin so it stays inside the block.
  region.drop_down("choice", choice.value, region.available_size().x - kButtonMargin, [&](Region& list) {
    type_ahead_filter(choice, list);
    for (std::size_t i : filter_entries_by_prefix(choice.options, choice.filter)) {
      const ChoiceOption& option = choice.options[i];
      RichText entry(option.value + " (" + option.name + ")");
      // Revalidation runs only when a different option is picked; clicking the current one does
      // nothing.
      if (list.selectable(entry, choice.value == option.value).clicked && choice.value != option.value) {
        choice.value = option.value;
        validate_setting(setting);
      }
    }
  });
}

// Backspace and Delete take off the filter's last character, a whole UTF-8 one.
void drop_last_character(std::string& text) {
  // An empty filter is left alone.
  if (text.empty()) return;
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

// The keys that type into a filter: letters, digits and "-".
constexpr platform::Key kTypingKeys[] = {
    platform::Key::Minus, platform::Key::A,    platform::Key::B,    platform::Key::C,    platform::Key::D,
    platform::Key::E,     platform::Key::F,    platform::Key::G,    platform::Key::H,    platform::Key::I,
    platform::Key::J,     platform::Key::K,    platform::Key::L,    platform::Key::M,    platform::Key::N,
    platform::Key::O,     platform::Key::P,    platform::Key::Q,    platform::Key::R,    platform::Key::S,
    platform::Key::T,     platform::Key::U,    platform::Key::V,    platform::Key::W,    platform::Key::X,
    platform::Key::Y,     platform::Key::Z,    platform::Key::Num0, platform::Key::Num1, platform::Key::Num2,
    platform::Key::Num3,  platform::Key::Num4, platform::Key::Num5, platform::Key::Num6, platform::Key::Num7,
    platform::Key::Num8,  platform::Key::Num9,
};

}  // namespace

std::vector<std::size_t> filter_entries_by_prefix(std::span<const ChoiceOption> options, std::string_view filter) {
  // The prefix shrinks one byte per pass. Example: options "abc" and "abd" with filter "abx":
  // "abx" matches nothing, then "ab" matches both, giving {0, 1}.
  for (std::size_t length = filter.size();; --length) {
    std::string_view prefix = filter.substr(0, length);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (std::string_view(options[i].value).starts_with(prefix)) shown.push_back(i);
    }
    // Returning at length 0 ends the loop before the unsigned length would wrap. The empty prefix
    // matches every option, so the result is empty only when there are no options.
    if (!shown.empty() || length == 0) return shown;
  }
}

void type_ahead_filter(ChoiceSetting& choice, Region& region) {
  // Backspace and Delete together still remove only one character per frame.
  if (region.key_pressed(platform::Key::Backspace) || region.key_pressed(platform::Key::Delete)) {
    drop_last_character(choice.filter);
  }
  // Several keys pressed in one frame are appended in the table's order, not the order they were
  // pressed.
  for (platform::Key key : kTypingKeys) {
    if (!region.key_pressed(key)) continue;
    std::string_view name = platform::key_text(key);
    // Only key texts exactly one byte long are appended.
    if (name.size() == 1) choice.filter += name;
  }
}

void settings_filter_field(const ProductSetting& setting, Language language, Region& region) {
  caption_label(setting, language, region);
  const auto& choice = std::get<ChoiceSetting>(setting.kind);
  // The filter line appears only once something has been typed.
  if (!choice.filter.empty()) region.label(small_text(text_of(57, language) + ": (" + choice.filter + ")"));
}

bool settings_browse_button(ProductSetting& setting, Language language, Region& region,
                            const FolderPicker& pick_folder) {
  ButtonSpec spec;
  spec.label = RichText(text_of(81, language));
  // Without a picker the button still draws, but a click has no effect.
  if (!region.button(spec).clicked || !pick_folder) return false;
  auto& path = std::get<PathSetting>(setting.kind);
  // The frame waits for the picker. Cancelling or a failure leaves the value.
  auto chosen = pick_folder(path_from_text(path.value));
  // Cancelling or a picker error leaves the value and its validity as they were.
  if (!chosen) return false;
  path.value = path_text_lossy(*chosen);
  setting.common.valid = check_setting_path(setting);
  return true;
}

void settings_value_table(SettingsStepState& state, ProductSetting& setting, Language language, Region& region,
                          const FolderPicker& pick_folder) {
  SettingCommon& c = setting.common;
  // A setting whose dependency is unmet is committed and no editor is drawn for it.
  if (!dependency_met(state, setting)) {
    commit_setting_value(setting);
  } else {
    // Validation runs once when a setting becomes active, so a freshly shown value gets feedback
    // before any edit.
    if (!c.active) {
      c.active = true;
      validate_setting(setting);
    }
    std::visit(Overloaded{
                   [&](TextSetting& s) { text_editor(setting, s.value, language, region); },
                   [&](IntegerSetting& s) { text_editor(setting, s.value, language, region); },
                   [&](FloatSetting& s) { text_editor(setting, s.value, language, region); },
                   [&](BoolSetting& s) { toggle_switch(region, text_of(c.label, language), s.value); },
                   [&](PathSetting&) { path_editor(setting, language, region, pick_folder); },
                   [&](ChoiceSetting&) { choice_editor(setting, language, region); },
               },
               setting.kind);
    const Visuals& visuals = region.toolkit().visuals();
    if (auto line = feedback_line(setting, language, visuals)) region.label(*line);
    // Only text, integer and float settings can belong to a uniqueness group.
    const bool grouped = std::visit(Overloaded{
                                        [](const TextSetting& s) { return s.unique_group.has_value(); },
                                        [](const IntegerSetting& s) { return s.unique_group.has_value(); },
                                        [](const FloatSetting& s) { return s.unique_group.has_value(); },
                                        [](const auto&) { return false; },
                                    },
                                    setting.kind);
    // While any group has duplicates, every grouped setting in the list shows the error line.
    if (grouped && !state.all_unique) region.label(small_colored_text(text_of(40, language), visuals.error_fg));
  }
  // Non-switch settings count as on; a switch counts only while its value is true. The map entry
  // uses whatever valid and active hold at this point, including for a hidden setting.
  bool on = true;
  if (const auto* b = std::get_if<BoolSetting>(&setting.kind)) on = b->value;
  state.active[c.input_id] = c.valid && c.active && on;
}

void setting_block(SettingsStepState& state, ProductSetting& setting, std::size_t position, float width,
                   Language language, Region& region, const FolderPicker& pick_folder) {
  float height = block_height(state, setting, width, language, region);
  // The position is appended to the id so two settings sharing an input_id still get distinct
  // block ids.
  std::string id = setting.common.input_id + "#" + std::to_string(position);
  region.fixed_block(id, {width, height}, Layout::top_down(), [&](Region& block) {
    settings_value_table(state, setting, language, block, pick_folder);
  });
}

void product_settings_entry(SettingsStepState& state, ProductSettingList& list, std::uint8_t row, float half,
                            Language language, Region& region, const FolderPicker& pick_folder) {
  for (std::size_t i = 0; i < list.settings.size(); ++i) {
    ProductSetting& setting = list.settings[i];
    if (!drawn_in_row(list, setting, row)) continue;
    // A full-width block takes whatever width the row has left at this point.
    float width = setting.common.column ? half : region.available_size().x;
    setting_block(state, setting, i, width, language, region, pick_folder);
  }
}

void product_bullet_list(const ProductSettingList& list, std::span<const Product> selected, Language language,
                         Region& region) {
  // Names follow the list's product order; products that are not selected are skipped.
  for (Product product : list.products) {
    if (std::find(selected.begin(), selected.end(), product) == selected.end()) continue;
    region.label(heading_text(std::string(product_display_name(product))));
    region.label(RichText(" \u2022 "));
  }
  region.label(RichText(text_of(113, language)));
}

void product_settings_list(SettingsStepState& state, ProductSettingList& list, std::span<const Product> selected,
                           Language language, Region& region, const FolderPicker& pick_folder) {
  if (!list.products.empty()) {
    region.row(region.measure(heading_text("Ag")).y,
               [&](Region& row) { product_bullet_list(list, selected, language, row); });
    region.add_space(kListSpace);
  }
  if (list.heading != kNoMessage) {
    region.label(RichText(text_of(list.heading, language)));
    region.add_space(kListSpace);
  }
  const float row_width = region.available_size().x;
  // Two half blocks plus the gap fill the row. Example: a 500-point row gives (500 - 4) / 2 = 248
  // per half, and 248 + 4 + 248 = 500.
  const float half = (row_width - kButtonMargin) * 0.5f;
  for (unsigned r = 0; r < list.rows; ++r) {
    const auto row_number = static_cast<std::uint8_t>(r);
    // The row is as high as its highest block; the blocks take the widths they
    // will be drawn with.
    float height = 0;
    // This pass repeats the width split used when drawing, so each block is measured at the width
    // it will be drawn with. Example: in a 500-point row, a 248 half leaves 500 - 248 - 4 = 248
    // for the full-width block that follows.
    float left = row_width;
    for (const ProductSetting& setting : list.settings) {
      if (!drawn_in_row(list, setting, row_number)) continue;
      float width = setting.common.column ? half : left;
      height = std::max(height, block_height(state, setting, width, language, region));
      left = std::max(0.0f, left - width - kButtonMargin);
    }
    region.row(height, [&](Region& row) {
      // The horizontal spacing is set to kButtonMargin so the gap between drawn blocks matches the
      // gap subtracted in the measuring pass.
      row.style().item_spacing.x = kButtonMargin;
      product_settings_entry(state, list, row_number, half, language, row, pick_folder);
    });
    // The separator and its surrounding space appear only between rows, never after the last one.
    if (r + 1 < list.rows) {
      region.add_space(kListSpace);
      region.separator(kRowLineSpacing);
      region.add_space(kListSpace);
    }
  }
}

std::optional<ShownSettingsList> settings_list_view(SettingsStepState& state, std::vector<ProductSettingList>& lists,
                                                    std::span<const Product> selected, Language language,
                                                    Region& region, const FolderPicker& pick_folder) {
  // Uniqueness is recomputed every frame, before the index check, so it is updated even when no
  // list is drawn.
  state.all_unique = settings_values_unique(lists, state.index);
  // An index past the end draws nothing and returns none.
  if (state.index >= lists.size()) return std::nullopt;
  ProductSettingList& list = lists[state.index];
  // The pushed id scopes the editors' ids such as "value" and "choice"; the matching pop follows
  // the nested area.
  region.push_id("product_settings");
  region.nested(Layout::top_down(), [&](Region& area) {
    product_settings_list(state, list, selected, language, area, pick_folder);
  });
  region.pop_id();
  // The returned pointer points into `lists` and stays usable only while that vector is not
  // resized.
  return ShownSettingsList{&list, state.index};
}

}  // namespace installer::gui
