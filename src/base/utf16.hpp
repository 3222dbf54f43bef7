// UTF-16 text as Windows stores it (registry values, names): conversions from
// and to the program's UTF-8 text, and the little-endian byte form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// UTF-8 text as UTF-16; invalid UTF-8 sequences become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// UTF-16 as UTF-8 text; unpaired surrogates become U+FFFD.
std::string utf8_from_utf16_lossy(std::u16string_view text);

// The little-endian bytes of UTF-16 units (no terminator is added).
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text);

// UTF-16 units from little-endian bytes; an odd last byte is ignored.
std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes);

}  // namespace installer
