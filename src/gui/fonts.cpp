/*
 * Maps languages to the six embedded fonts and builds the font set for a language. Each font's
 * text name sits at its enum value in kFontNames. A language's family comes from kFamilyTable
 * through table_index, and a language outside the table gets NotoSans from language_font and none
 * from cjk_font. font_definitions_for_language combines these: NotoSans and NotoEmoji always, the
 * language's CJK font when it has one, and one named family for each interface family plus the
 * language's own.
 */
#include "gui/fonts.hpp"

#include <algorithm>
#include <array>

namespace installer::gui {

namespace {

// The order must match the FontName enumerators, because font_name and font_from_name convert
// between array index and enum by a plain cast.
constexpr std::array<std::string_view, kFontCount> kFontNames = {
    "NotoSans-Regular",   "NotoEmoji-Regular",  "NotoSansJP-Regular",
    "NotoSansKR-Regular", "NotoSansSC-Regular", "NotoSansTC-Regular"};

// Indexed by the language's value − 6, from JA to ZHT.
constexpr std::array<FontName, 8> kFamilyTable = {
    FontName::NotoSansJP, FontName::NotoSansKR, FontName::NotoSans,   FontName::NotoSans,
    FontName::NotoSans,   FontName::NotoSans,   FontName::NotoSansSC, FontName::NotoSansTC};
// The languages of the table that have a CJK font: JA, KO, ZH, ZHT.
constexpr unsigned kCjkMask = 0xC3;

// The families of the nine interface languages.
constexpr std::array<FontName, 4> kInterfaceFamilies = {FontName::NotoSans, FontName::NotoSansJP,
                                                        FontName::NotoSansKR, FontName::NotoSansSC};

// A value below 6, or of 14 and above, gives none; a value of 9, for example, gives index 3.
std::optional<unsigned> table_index(Language language) {
  auto value = static_cast<unsigned>(language);
  if (value < 6 || value - 6 >= kFamilyTable.size()) return std::nullopt;
  return value - 6;
}

}  // namespace

std::string_view font_name(FontName font) { return kFontNames[static_cast<std::size_t>(font)]; }

// A linear search with exact comparison, so an unknown name or one differing in case gives none.
std::optional<FontName> font_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFontNames.size(); ++i) {
    if (kFontNames[i] == name) return static_cast<FontName>(i);
  }
  return std::nullopt;
}

FontName language_font(Language language) {
  auto index = table_index(language);
  return index ? kFamilyTable[*index] : FontName::NotoSans;
}

// Index 6 tests bit 6 of 0xC3, which is set, so it gives NotoSansSC. Index 2 tests bit 2, which is
// clear, so it gives none even though the table holds NotoSans there.
std::optional<FontName> cjk_font(Language language) {
  auto index = table_index(language);
  if (!index || ((kCjkMask >> *index) & 1U) == 0) return std::nullopt;
  return kFamilyTable[*index];
}

FontDefinitions font_definitions_for_language(Language language) {
  FontDefinitions defs;
  auto add_data = [&](FontName font) {
    // Keeps each font once, since the CJK font and the interface families repeat fonts already
    // added.
    if (std::find(defs.font_data.begin(), defs.font_data.end(), font) == defs.font_data.end()) {
      defs.font_data.push_back(font);
    }
  };
  add_data(FontName::NotoSans);
  add_data(FontName::NotoEmoji);
  std::vector<FontName> fallback = {FontName::NotoSans, FontName::NotoEmoji};
  if (auto cjk = cjk_font(language)) {
    add_data(*cjk);
    fallback.push_back(*cjk);
  }
  defs.proportional = fallback;

  // The own family is appended only when it is not among the four, so a language that maps to
  // NotoSansTC gets a fifth named family; monospace is left empty.
  std::vector<FontName> families(kInterfaceFamilies.begin(), kInterfaceFamilies.end());
  FontName own = language_font(language);
  if (std::find(families.begin(), families.end(), own) == families.end()) families.push_back(own);
  for (FontName family : families) {
    add_data(family);
    defs.named.emplace_back(family, std::vector<FontName>{family});
  }
  // The font data is a set by name: kept in the order of the font table.
  std::sort(defs.font_data.begin(), defs.font_data.end());
  return defs;
}

RichText font_family_for_language(Language language, std::string text) {
  RichText rich(std::move(text));
  rich.family = std::string(font_name(language_font(language)));
  return rich;
}

}  // namespace installer::gui
