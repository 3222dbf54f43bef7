/*
 * Draws the install page's controls: the language list, the pre-install result lines, and the
 * installation path block with its browse row, disk figures and checks. The path block edits the
 * caller's install path and DiskSpaceInfo in place. Each edit or pick calls the update service to
 * recompute the figures, and install_path_usable reads the same flags to enable the next button.
 * Choosing a language changes it and also swaps the toolkit's font set for that language's.
 */
#include "gui/install_controls.hpp"

#include <algorithm>
#include <utility>

#include "gui/custom_button.hpp"
#include "gui/fonts.hpp"
#include "gui/message_texts.hpp"
#include "gui/toolkit.hpp"
#include "directories_utils.hpp"
#include "messages.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kPathCaption = 35;
constexpr MessageId kBrowse = 81;
constexpr MessageId kRequiredSpace = 6;
constexpr MessageId kAvailableSpace = 10;
constexpr MessageId kNotEmpty = 103;
constexpr MessageId kNoSpaceInfo = 67;
constexpr MessageId kInvalidDirectory = 30;
constexpr MessageId kNotWritable = 71;
constexpr MessageId kNotEnoughSpace = 79;
constexpr float kChecksSpace = 10;

Rgba text_colour(Region& region) { return region.toolkit().visuals().noninteractive.fg_stroke.colour; }

// Warnings and errors take the theme's warning and error colours; any other action uses the plain
// text colour.
Rgba line_colour(Region& region, PreInstallAction action) {
  const Visuals& visuals = region.toolkit().visuals();
  switch (action) {
    case PreInstallAction::Warning: return visuals.warn_fg;
    case PreInstallAction::Error: return visuals.error_fg;
    default: return text_colour(region);
  }
}

void browse_row(Region& region, std::string& install_path, DiskSpaceInfo& info, Language language,
                const FolderPicker& pick_folder, const DiskSpaceUpdate& update) {
  // As high as its tallest item: the field (a line of text and its frame).
  const float height = std::max(region.style().interact_height, region.measure(RichText("Ag")).y + 4);
  region.row(height, [&](Region& row) {
    ButtonSpec browse;
    browse.label = RichText(text_of(kBrowse, language));
    // The click is ignored when no picker is given.
    if (row.button(browse).clicked && pick_folder) {
      // The dialog blocks this frame; a cancel or a failure changes nothing.
      if (auto chosen = pick_folder(path_from_text(install_path))) {
        install_path = path_text_lossy(*chosen);
        // The figures are recomputed only when an update service exists; without one they keep
        // describing the previous path.
        if (update) update(info, path_from_text(install_path));
      }
    }
    const Response field = row.text_field("install_path", install_path, row.available_size().x);
    // Every frame in which the field changes calls the update service, so each keystroke
    // recomputes the figures.
    if (field.changed && update) update(info, path_from_text(install_path));
  });
}

void disk_space_lines(Region& region, const DiskSpaceInfo& info, Language language) {
  // The row is one small line high.
  region.row(region.measure(small_text("Ag")).y, [&](Region& row) {
    row.label(small_text(text_of(kRequiredSpace, language) + " " + info.required_text));
    row.label(small_text("\u2022"));
    row.label(small_text(text_of(kAvailableSpace, language) + " " + info.available_text));
  });
}

}  // namespace

void language_list_block(Region& region, Language& language) {
  const float width = region.available_size().x;
  region.nested(Layout::top_down(Align::Centre), [&](Region& column) {
    column.scroll_area("language_list", kLanguageListMaxHeight, false, [&](Region& area) {
      for (Language row : kListedLanguages) {
        bool selected = row == language;
        // Each language's name is drawn in that language's own family, so its script shows even
        // while the interface uses another language.
        const RichText label = font_family_for_language(row, std::string(language_display_name(row)));
        // Clicking the language already selected does nothing, so the font set is rebuilt only on
        // a real change.
        if (styled_check_button(area, label, selected, {width, 0}, true, false).clicked && row != language) {
          // The new font set applies between frames: never inside this one.
          area.toolkit().fonts().set_fonts(font_definitions_for_language(row), row);
          language = row;
        }
      }
    });
  });
}

void pre_install_result_lines(Region& region, std::span<const PreInstallResultLine> lines) {
  for (const PreInstallResultLine& line : lines) {
    const Rgba colour = line_colour(region, line.action);
    // The stdout text comes first, and only when the result asks for it, then the message, both in
    // the action's colour.
    if (line.use_stdout_value) region.label(RichText(line.stdout).coloured(colour));
    region.label(RichText(line.message).coloured(colour));
  }
}

bool install_path_usable(const DiskSpaceInfo& info) {
  // All four flags must hold: a folder with enough space that is not writable still gives false.
  return info.available_known && info.enough_space && info.valid && info.writable;
}

void installation_path_block(Region& region, std::string& install_path, DiskSpaceInfo& info, Language language,
                             const FolderPicker& pick_folder, const DiskSpaceUpdate& update) {
  region.nested(
      Layout::top_down(),
      [&](Region& block) {
        block.label(RichText(text_of(kPathCaption, language))
                        .coloured(block.toolkit().visuals().active.fg_stroke.colour));
        browse_row(block, install_path, info, language, pick_folder, update);
        // A folder whose name Windows forbids is never offered, whatever the
        // figures say of it.
        if (forbidden_in_windows_paths(install_path)) info.valid = false;
        // The checks run after the forbidden-name test, so the invalid-directory line reflects it
        // in the same frame.
        disk_space_lines(block, info, language);
        block.add_space(kChecksSpace);
        const Visuals& visuals = block.toolkit().visuals();
        auto check = [&](bool shown, MessageId message, Rgba colour) {
          if (shown) block.label(RichText(text_of(message, language)).coloured(colour));
        };
        // A folder that is not empty only warns and takes no part in install_path_usable; the
        // other four lines are errors that also disable the button.
        check(!info.empty, kNotEmpty, visuals.warn_fg);
        check(!info.available_known, kNoSpaceInfo, visuals.error_fg);
        check(!info.valid, kInvalidDirectory, visuals.error_fg);
        check(!info.writable, kNotWritable, visuals.error_fg);
        check(!info.enough_space, kNotEnoughSpace, visuals.error_fg);
      },
      kPathBlockMinHeight);
}

}  // namespace installer::gui
