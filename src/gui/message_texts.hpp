// Texts of the message catalogue as the views draw them.
#pragma once

#include <string>
#include <string_view>

#include "installer_warning.hpp"
#include "messages.hpp"

namespace installer::gui {

// The language whose catalogue texts the window shows for `language`: its own,
// or English for the languages the catalogue has no texts for (CS, PL, PTBR,
// TR, ZHT). Only the texts change; the run, the record and the fonts keep the
// language asked for.
inline Language text_language(Language language) {
  switch (language) {
    case Language::CS:
    case Language::PL:
    case Language::PTBR:
    case Language::TR:
    case Language::ZHT: return Language::EN;
    default: return language;
  }
}

// The text the window shows for a message in a language (static UTF-8).
inline std::string_view interface_text(MessageId id, Language language) {
  return message_text(id, text_language(language));
}

// The same as an owned string.
inline std::string text_of(MessageId id, Language language) { return std::string(interface_text(id, language)); }

// The text the window shows for a warning: the English one where the record's
// language has no catalogue texts of its own.
inline const std::string& shown_text(const InstallerWarning& warning) {
  return warning.english_text.empty() ? warning.text : warning.english_text;
}

// An item of a list: a bullet and a blank before it.
inline std::string bullet(std::string_view item) { return "\u2022 " + std::string(item); }

}  // namespace installer::gui
