/*
 * Converts between UTF-8 text and UTF-16 units, and between UTF-16 units and little-endian bytes.
 * utf16_from_utf8 first passes the text through utf8_lossy, so its decoder can read lead bytes
 * without checks. utf8_from_utf16_lossy pairs surrogates and encodes each code point through
 * append_utf8.
 */
#include "base/utf16.hpp"

#include "base/text.hpp"

namespace installer {

namespace {

// The callers here pass at most 0x10FFFF, which fits in the four-byte form.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  // Repairing first keeps every indexed read in bounds: after utf8_lossy, each multi-byte lead
  // byte is followed by all of its continuation bytes.
  const std::string valid = utf8_lossy(text);
  std::u16string out;
  out.reserve(valid.size());
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(valid[k]); };
    char32_t c;
    const unsigned char lead = b(i);
    if (lead < 0x80) {
      c = lead;
      i += 1;
    } else if (lead < 0xE0) {
      c = ((lead & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
      i += 2;
    } else if (lead < 0xF0) {
      c = ((lead & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
      i += 3;
    } else {
      c = ((lead & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
          (b(i + 3) & 0x3Fu);
      i += 4;
    }
    // Code points above the BMP become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
    // giving D83D then DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf8_from_utf16_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate followed by a low surrogate is decoded as one code point, and both units
    // are consumed.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                           (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) {
    // The low byte comes first; for example, unit 0x0041 gives 41 00.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // The loop needs two bytes per unit, so an odd trailing byte is never read.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return out;
}

}  // namespace installer
