// Texts of the message catalogue as the views draw them.
#pragma once

#include <string>
#include <string_view>

#include "messages.hpp"

namespace installer::gui {

// The text of a message in a language, as an owned string.
inline std::string text_of(MessageId id, Language language) { return std::string(message_text(id, language)); }

// An item of a list: a bullet and a blank before it.
inline std::string bullet(std::string_view item) { return "\u2022 " + std::string(item); }

}  // namespace installer::gui
