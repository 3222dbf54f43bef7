/*
 * Draws the blocks that result and failure views share into a Region each frame, holding no state
 * of its own between frames. The failure details go through details_panel, which picks a form by
 * the alternative held in ErrorDetails. The public panel functions differ only in whether they
 * pass a process list down; a null pointer selects the plain command-output lines. support_block
 * stacks the details, an optional log-file row and the support hyperlink, and looks at the log
 * file on disk again every frame. Licence and text rows resolve message ids through text_of in the
 * given language.
 */
#include "gui/panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "file_permissions.hpp"
#include "gui/custom_button.hpp"
#include "gui/fonts.hpp"
#include "gui/lock_check.hpp"
#include "gui/message_texts.hpp"
#include "gui/toolkit.hpp"
#include "platform/fs.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kLicenceHeading = 2;
constexpr MessageId kSupportAddress = 3;
constexpr MessageId kSupportContact = 52;
constexpr MessageId kFailedCommand = 74;
constexpr MessageId kViewLogFile = 110;
constexpr MessageId kErrorCode = 127;

// Gaps in points: kMessageSpace between a message heading and what follows it, kBlockSpace between
// the blocks of the support column.
constexpr float kMessageSpace = 5;
constexpr float kBlockSpace = 10;

// Bold text: the toolkit's strong text colour.
RichText strong(Region& region, std::string text) {
  // Only the colour is set here, taken from the toolkit's active foreground stroke at the time of
  // the call.
  return RichText(std::move(text)).coloured(region.toolkit().visuals().active.fg_stroke.colour);
}

// The lines of a message record: its heading (when it has one) and the lines
// in a scroll area, or in the uninstall form the lines and the processes.
void message_lines(Region& region, MessageId message, std::span<const std::string> lines, Rgba colour,
                   Language language, const std::span<const std::string>* processes, Language processes_language) {
  // kNoMessage marks a record without a heading; the scroll area then starts at the top with no
  // gap above it.
  if (message != kNoMessage) {
    region.wrapping_label(RichText(text_of(message, language)).coloured(colour));
    region.add_space(kMessageSpace);
  }
  // The infinite maximum height lets the area take whatever height the enclosing fixed-height
  // panel leaves after the heading.
  region.scroll_area("failure_details", std::numeric_limits<float>::infinity(), false, [&](Region& area) {
    // A null pointer is the plain form; otherwise the processes are listed after the lines in
    // processes_language.
    if (processes == nullptr) {
      command_output_lines(area, lines, colour);
    } else {
      texts_processes_notice(area, lines, *processes, colour, processes_language);
    }
  });
}

void details_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                   const std::span<const std::string>* processes, Language processes_language) {
  // The fixed height keeps every alternative kDetailsHeight high, so whatever follows the panel
  // sits at the same place whichever failure is shown.
  region.fixed_height(kDetailsHeight, Layout::top_down(), [&](Region& panel) {
    std::visit(Overloaded{
                   [&](const ErrorDetails::Command& c) {
                     panel.wrapping_label(RichText(text_of(kFailedCommand, language)).coloured(colour));
                     panel.add_space(kMessageSpace);
                     panel.wrapping_label(small_colored_text(bullet(c.command), colour));
                     panel.add_space(kMessageSpace);
                     panel.wrapping_label(RichText(text_of(kErrorCode, language) + ": " + c.code).coloured(colour));
                   },
                   [&](const ErrorDetails::Message& m) {
                     message_lines(panel, m.message, m.lines, colour, language, processes, processes_language);
                   },
                   [&](const ErrorDetails::Corrupted& m) {
                     message_lines(panel, m.message, m.lines, colour, language, processes, processes_language);
                   },
               },
               details.value);
  });
}

void support_block(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                   const std::span<const std::string>* processes, const Path& log_file) {
  // Nested so the details keep a top-down column of their own inside whatever layout the caller's
  // region has. The page language is passed twice, so in this form the processes are shown in the
  // page's own language.
  region.nested(Layout::top_down(), [&](Region& column) {
    details_panel(column, details, colour, language, processes, language);
  });
  region.add_space(kBlockSpace);
  // Looked at every frame: the row shows from the first frame the file is there.
  if (log_file_link_shown(log_file)) {
    // The row is as high as the taller of the link text with its colon and the path in small text.
    // The lossy path text is used here, so a height is measured even when path_text yields
    // nothing.
    const float height = std::max(region.measure(RichText(text_of(kViewLogFile, language) + ":")).y,
                                  region.measure(small_text(path_text_lossy(log_file))).y);
    region.row(height, [&](Region& row) { view_log_file_button(row, language, log_file); });
    region.add_space(kBlockSpace);
  }
  // The link target is the language's support page as support_address returns it, possibly empty.
  region.hyperlink(RichText(text_of(kSupportContact, language)), support_address(language));
}

}  // namespace

std::string_view support_address(Language language) { return interface_text(kSupportAddress, language); }

bool log_file_link_shown(const Path& log_file) {
  if (log_file.empty()) return false;
  // symlink_metadata looks at the name itself, so a symbolic link to a regular file is refused. A
  // missing file or a failed query also hides the link.
  auto meta = platform::symlink_metadata(log_file);
  if (!meta || meta->type != platform::FileType::File) return false;
  // Lowercased first, so that a name such as "RUN.BAT" is caught by the ".bat" check.
  const std::string name = ascii_lower(path_text_lossy(log_file.filename()));
  return !name.ends_with(".bat") && !name.ends_with(".cmd");
}

void command_output_lines(Region& region, std::span<const std::string> lines, Rgba colour) {
  for (const std::string& line : lines) region.wrapping_label(small_colored_text(bullet(line), colour));
}

void failed_command_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language) {
  details_panel(region, details, colour, language, nullptr, language);
}

void failed_command_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                          std::span<const std::string> processes, Language processes_language) {
  details_panel(region, details, colour, language, &processes, processes_language);
}

void view_log_file_button(Region& region, Language language, const Path& log_file) {
  // The link is drawn even when the path has no text form; the label beside it is then empty.
  if (region.link(RichText(text_of(kViewLogFile, language) + ":")).clicked) open_with_shell(log_file);
  auto text = path_text(log_file);
  region.label(small_text(text ? std::move(*text) : std::string()));
}

void support_contact_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                           const Path& log_file) {
  support_block(region, details, colour, language, nullptr, log_file);
}

void support_contact_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                           std::span<const std::string> processes, const Path& log_file) {
  support_block(region, details, colour, language, &processes, log_file);
}

void result_scroll_area(Region& region, std::span<const InstallerWarning> warnings, Rgba colour) {
  region.fixed_height(kWarningsListHeight, Layout::top_down(), [&](Region& panel) {
    // Each warning becomes one bulleted small line from shown_text, and the list scrolls inside
    // the fixed kWarningsListHeight.
    panel.scroll_area("warnings_list", std::numeric_limits<float>::infinity(), false, [&](Region& area) {
      for (const InstallerWarning& w : warnings) area.wrapping_label(small_colored_text(bullet(shown_text(w)), colour));
    });
  });
}

EulaText licence_text_for(std::span<const EulaText> texts, Language language) {
  // A single text is returned as it is, even when its language differs from the one asked for.
  if (texts.size() == 1) return texts[0];
  for (const EulaText& t : texts) {
    if (t.language == language) return t;
  }
  // For example, with texts for languages A and B only and C asked for, neither loop matches and
  // an empty EulaText results.
  for (const EulaText& t : texts) {
    if (!t.language) return t;
  }
  return EulaText{};
}

void licence_block(Region& region, const EulaEntry& entry, Language language) {
  RichText heading = strong(region, text_of(kLicenceHeading, language));
  // Only the family is taken from font_family_for_language, which is given an empty text here.
  heading.family = font_family_for_language(language, "").family;
  region.row(region.measure(heading).y, [&](Region& row) { row.label(heading); });
  region.add_space(kMessageSpace);
  // An entry whose texts callable is empty counts as one without texts and shows an empty licence.
  const std::vector<EulaText> texts = entry.texts != nullptr ? entry.texts() : std::vector<EulaText>{};
  const EulaText chosen = licence_text_for(texts, language);
  region.nested(Layout::left_to_right(Align::Min), [&](Region& row) {
    row.scroll_area("licence_text", kLicenceMaxHeight, false, [&](Region& area) {
      RichText text{std::string(chosen.text)};
      // A text tied to a language is styled for that language; a text for every language keeps the
      // default font.
      if (chosen.language) text = font_family_for_language(*chosen.language, std::string(chosen.text));
      area.wrapping_label(text);
    });
  });
}

void text_row(Region& region, TextRow row, Language language, Rgba colour) {
  // Texts in the message region wrap; the others are a single label in a row exactly as high as
  // the measured text.
  auto draw = [&](MessageId id, bool in_message_region, const std::function<RichText(std::string)>& style) {
    RichText text = style(text_of(id, language));
    if (in_message_region) {
      region.message_region([&](Region& area) { area.wrapping_label(text); });
    } else {
      region.row(region.measure(text).y, [&](Region& r) { r.label(text); });
    }
  };
  auto plain = [](std::string t) { return RichText(std::move(t)); };
  auto in_colour = [&](std::string t) { return RichText(std::move(t)).coloured(colour); };
  auto success = [&](std::string t) { return RichText(std::move(t)).coloured(success_colour(region)); };
  switch (row) {
    case TextRow::FailureHeading:
      // Only this row passes its text through heading_text before colouring it.
      draw(124, false, [&](std::string t) { return heading_text(std::move(t)).coloured(colour); });
      break;
    case TextRow::WarningsHeading: draw(112, false, in_colour); break;
    case TextRow::UninstallWarningsHeading: draw(58, false, in_colour); break;
    case TextRow::Removed: draw(109, true, success); break;
    case TextRow::Installed: draw(95, true, success); break;
    case TextRow::UninstallNote: draw(96, true, plain); break;
    case TextRow::ProcessNote: draw(7, true, plain); break;
    case TextRow::InstallNote: draw(54, true, plain); break;
    case TextRow::Corrupted: draw(33, true, plain); break;
    case TextRow::UninstallQuestion: draw(99, true, plain); break;
    case TextRow::ModifyIntro: draw(65, true, plain); break;
    case TextRow::AlreadyRunning: draw(27, true, plain); break;
    case TextRow::LanguagePrompt:
      draw(69, false, [&](std::string t) { return strong(region, std::move(t)); });
      break;
  }
}

void versions_row(Region& region, Language language, std::string_view version_to_install,
                  std::string_view installed_version, std::uint32_t installed_patch) {
  // Weak text: the plain text colour halfway to the window's background.
  const Visuals& visuals = region.toolkit().visuals();
  const Rgba plain = visuals.noninteractive.fg_stroke.colour;
  const Rgba back = visuals.window_fill;
  // Rounded mean of each channel; for example 200 and 30 give (200 + 30 + 1) / 2 = 115. The alpha
  // comes from the plain colour unchanged.
  auto halfway = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) / 2); };
  const Rgba weak{halfway(plain.r, back.r), halfway(plain.g, back.g), halfway(plain.b, back.b), plain.a};
  region.message_region([&](Region& area) {
    // Stacked from the bottom up: added last is shown on top.
    area.label(RichText(text_of(19, language) + " " + std::string(version_to_install)));
    area.label(RichText(fmt::format("{} {}.{}", text_of(70, language), installed_version, installed_patch))
                   .coloured(weak));
    area.label(heading_text(text_of(4, language)));
  });
}

// Picks between the two fixed success colours by whether the toolkit's visuals are in dark mode.
Rgba success_colour(Region& region) { return region.toolkit().visuals().dark_mode ? kSuccessDark : kSuccessLight; }

}  // namespace installer::gui
