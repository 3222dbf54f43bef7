// The blocks that result and failure views share: the failure details, the
// link to the log file, the support contact, the warnings list and its bottom
// row, the licence block and the one-line text rows. Each is drawn every frame
// from values its view lends it; none keeps state of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "config.hpp"
#include "gui/app.hpp"
#include "gui/error_details.hpp"
#include "gui/region.hpp"
#include "gui/view_slot.hpp"
#include "installer_warning.hpp"
#include "gui/message_texts.hpp"
#include "product.hpp"

namespace installer::gui {

inline constexpr float kDetailsHeight = 290;
inline constexpr float kWarningsListHeight = 330;
inline constexpr float kLicenceMaxHeight = 350;
inline constexpr Rgba kSuccessDark{112, 198, 71, 255};
inline constexpr Rgba kSuccessLight{0, 100, 0, 255};

// The colour of a success note under the current visuals.
Rgba success_colour(Region& region);

inline constexpr MessageId kExitMessage = 32;
inline constexpr MessageId kShowWarningsMessage = 20;
inline constexpr MessageId kWarningsMessage = 112;

// The support page of a language (empty for a language without texts).
std::string_view support_address(Language language);

// Whether the failure views offer the log file: the path names a regular file
// itself (a link at the name does not count) whose name does not end in ".bat"
// or ".cmd" in any case (the shell would run those). An empty path never does.
bool log_file_link_shown(const Path& log_file);

// "• " and each line as small text in the colour.
void command_output_lines(Region& region, std::span<const std::string> lines, Rgba colour);

// The failure details, 290 points high whatever they show.
void failed_command_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language);
// The uninstall form: the processes that still run follow the lines.
void failed_command_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                          std::span<const std::string> processes, Language processes_language);

// "View log file:" as a link that opens the file with the shell, and the path.
void view_log_file_button(Region& region, Language language, const Path& log_file);

// The details, the log-file row while the file is there, and the support link.
void support_contact_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                           const Path& log_file);
void support_contact_panel(Region& region, const ErrorDetails& details, Rgba colour, Language language,
                           std::span<const std::string> processes, const Path& log_file);

// The warnings list, 330 points high.
void result_scroll_area(Region& region, std::span<const InstallerWarning> warnings, Rgba colour);

// The licence heading and text of a licence step.
void licence_block(Region& region, const EulaEntry& entry, Language language);
// The licence text a language shows: the only one, else the language's own,
// else the one for every language, else none (an empty text).
EulaText licence_text_for(std::span<const EulaText> texts, Language language);

// One-line text rows.
enum class TextRow : std::uint8_t {
  FailureHeading,            // 124, heading style, colour given (a row)
  WarningsHeading,           // 112, colour given (a row)
  UninstallWarningsHeading,  // 58, colour given (a row)
  Removed,                   // 109, success colour (message region)
  Installed,                 // 95, success colour (message region)
  UninstallNote,             // 96 (message region)
  ProcessNote,               // 7 (message region)
  InstallNote,               // 54 (message region)
  Corrupted,                 // 33 (message region)
  UninstallQuestion,         // 99 (message region)
  ModifyIntro,               // 65 (message region)
  AlreadyRunning,            // 27 (message region)
  LanguagePrompt,            // 69, bold (a row)
};
void text_row(Region& region, TextRow row, Language language, Rgba colour = {});

// The versions row of the patch start view, in the message region: from top to
// bottom message 4 as a heading, message 70 with the installed version and
// patch as read from the uninstall entry ("Installed version: 2026.1.0", weak
// text), message 19 with the version this installer brings (plain).
void versions_row(Region& region, Language language, std::string_view version_to_install,
                  std::string_view installed_version, std::uint32_t installed_patch);
inline void failure_heading(Region& region, Language language, Rgba colour) {
  text_row(region, TextRow::FailureHeading, language, colour);
}

// The bottom row of a finished-with-warnings view (the caller places it in a
// right-to-left region aligned to the bottom): "Exit", then the details toggle
// ("Back" while the warnings show, else "Show warning(s)"), then, while they
// do not show, message 112 in the colour.
template <class Body>
void warnings_view(Region& region, const PageHead& head, ViewSlot<Body>& slot, bool& show_warnings, Rgba colour) {
  ButtonSpec exit;
  exit.label = RichText(std::string(interface_text(kExitMessage, head.language)));
  if (region.button(exit).clicked) slot = Exit{};
  ButtonSpec toggle;
  toggle.label =
      RichText(std::string(interface_text(show_warnings ? kBackMessage : kShowWarningsMessage, head.language)));
  if (region.button(toggle).clicked) show_warnings = !show_warnings;
  if (!show_warnings) {
    region.add_space(10);
    region.label(RichText(std::string(interface_text(kWarningsMessage, head.language))).coloured(colour));
  }
}

}  // namespace installer::gui
