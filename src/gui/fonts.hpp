// Fonts by language: the six embedded fonts, the family of each interface
// language and the font set the window's drawing context receives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/region.hpp"
#include "product.hpp"

namespace installer::gui {

enum class FontName : std::uint8_t { NotoSans, NotoEmoji, NotoSansJP, NotoSansKR, NotoSansSC, NotoSansTC };
inline constexpr std::size_t kFontCount = 6;

// "NotoSans-Regular", "NotoEmoji-Regular", "NotoSansJP-Regular", ...
std::string_view font_name(FontName font);
std::optional<FontName> font_from_name(std::string_view name);

// The font set handed to the drawing context.
struct FontDefinitions {
  std::vector<FontName> font_data;     // in the order added, each once
  std::vector<FontName> proportional;  // the fallback chain of ordinary text
  std::vector<FontName> monospace;
  std::vector<std::pair<FontName, std::vector<FontName>>> named;  // family name → its fonts
  friend bool operator==(const FontDefinitions&, const FontDefinitions&) = default;
};

FontDefinitions font_definitions_for_language(Language language);

// The named family of a language: "NotoSansJP-Regular" for JA, ... and
// "NotoSans-Regular" for the languages without a CJK font.
FontName language_font(Language language);
std::optional<FontName> cjk_font(Language language);

// The text in the language's named family; nothing else of its style is set.
RichText font_family_for_language(Language language, std::string text);

// The bytes of an embedded font and the face within them.
struct FontBlob {
  std::span<const std::uint8_t> bytes;
  int face = 0;
};
// Defined by the embedded font data (linked into the programs that draw).
FontBlob font_blob(FontName font);

}  // namespace installer::gui
