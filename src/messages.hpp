// The interface's message catalogue: every text the windows show, in each of
// the nine interface languages, compiled in as constant data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "product.hpp"

namespace installer {

// Names one text of the catalogue, 0 to 129.
using MessageId = std::uint8_t;

inline constexpr std::size_t kMessageCount = 130;
// Stored in a plain byte where a record has no message; never looked up.
inline constexpr MessageId kNoMessage = 130;

// The text of a message in a language: static UTF-8, empty for the languages
// without texts (CS, PL, PTBR, TR, ZHT) and for ids without a message.
std::string_view message_text(MessageId id, Language language);

}  // namespace installer
