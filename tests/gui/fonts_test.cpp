/*
 * Checks the font setup for the installer's languages: the font lists that
 * font_definitions_for_language returns, the family each language draws in, the embedded font
 * blobs, and the FontAtlas a Harness builds when a page opens. The atlas tests open a page, run
 * frames, then ask drawing_font which font would draw a code point in a family, where the empty
 * family name stands for the proportional family. A glyph that a frame draws but the atlas lacks
 * is added before the next frame, and a language change made inside a view shows on the frame
 * after it.
 */
#include <gtest/gtest.h>

#include "gui/fonts.hpp"
#include "gui_harness.hpp"
#include "messages.hpp"

namespace installer::gui {
namespace {

using testing::Harness;
using F = FontName;

// The expected font lists for one language: the fonts loaded as data, the proportional family's
// fallback order, and the named families in the order defs.named yields them.
struct FontSetCase {
  Language language;
  std::vector<F> data;
  std::vector<F> proportional;
  std::vector<F> named;
};

TEST(FontDefinitions, FontSetOfEveryLanguage) {
  // Every language but ZHT names the same four families and loads the same five fonts; only the
  // proportional list differs, adding the language's own CJK font after the Latin and emoji ones.
  const std::vector<F> four = {F::NotoSans, F::NotoSansJP, F::NotoSansKR, F::NotoSansSC};
  const std::vector<F> base_data = {F::NotoSans, F::NotoEmoji, F::NotoSansJP, F::NotoSansKR, F::NotoSansSC};
  const std::vector<F> latin = {F::NotoSans, F::NotoEmoji};
  // ZHT is the one case that adds NotoSansTC, to the data, proportional and named lists alike.
  const std::vector<FontSetCase> cases = {
      {Language::CS, base_data, latin, four},
      {Language::DE, base_data, latin, four},
      {Language::EN, base_data, latin, four},
      {Language::ES, base_data, latin, four},
      {Language::FR, base_data, latin, four},
      {Language::IT, base_data, latin, four},
      {Language::JA, base_data, {F::NotoSans, F::NotoEmoji, F::NotoSansJP}, four},
      {Language::KO, base_data, {F::NotoSans, F::NotoEmoji, F::NotoSansKR}, four},
      {Language::PL, base_data, latin, four},
      {Language::PTBR, base_data, latin, four},
      {Language::RU, base_data, latin, four},
      {Language::TR, base_data, latin, four},
      {Language::ZH, base_data, {F::NotoSans, F::NotoEmoji, F::NotoSansSC}, four},
      {Language::ZHT,
       {F::NotoSans, F::NotoEmoji, F::NotoSansJP, F::NotoSansKR, F::NotoSansSC, F::NotoSansTC},
       {F::NotoSans, F::NotoEmoji, F::NotoSansTC},
       {F::NotoSans, F::NotoSansJP, F::NotoSansKR, F::NotoSansSC, F::NotoSansTC}},
  };
  // Ties the table to the enum, so a new language fails here until it gets a row.
  ASSERT_EQ(cases.size(), kLanguageCount);
  for (const FontSetCase& c : cases) {
    SCOPED_TRACE(std::string(language_code(c.language)));
    FontDefinitions defs = font_definitions_for_language(c.language);
    EXPECT_EQ(defs.font_data, c.data);
    EXPECT_EQ(defs.proportional, c.proportional);
    EXPECT_TRUE(defs.monospace.empty());
    std::vector<F> named;
    // The families are collected in iteration order and compared as a sequence, so the order of
    // defs.named is part of what is checked, not only its contents.
    for (const auto& [family, fonts] : defs.named) {
      named.push_back(family);
      EXPECT_EQ(fonts, std::vector<F>{family}) << "a named family holds its own font alone";
    }
    EXPECT_EQ(named, c.named);
  }
}

TEST(FontDefinitions, FamilyOfEachLanguage) {
  const std::pair<Language, std::string_view> table[] = {
      {Language::CS, "NotoSans-Regular"},   {Language::DE, "NotoSans-Regular"},
      {Language::EN, "NotoSans-Regular"},   {Language::ES, "NotoSans-Regular"},
      {Language::FR, "NotoSans-Regular"},   {Language::IT, "NotoSans-Regular"},
      {Language::JA, "NotoSansJP-Regular"}, {Language::KO, "NotoSansKR-Regular"},
      {Language::PL, "NotoSans-Regular"},   {Language::PTBR, "NotoSans-Regular"},
      {Language::RU, "NotoSans-Regular"},   {Language::TR, "NotoSans-Regular"},
      {Language::ZH, "NotoSansSC-Regular"}, {Language::ZHT, "NotoSansTC-Regular"}};
  for (auto [language, family] : table) {
    // The result carries only the family; size and colour stay unset, so the label keeps the
    // theme's defaults.
    RichText t = font_family_for_language(language, "x");
    EXPECT_EQ(t.family, std::string(family));
    EXPECT_FALSE(t.size.has_value());
    EXPECT_FALSE(t.colour.has_value());
    EXPECT_EQ(t.text, "x");
  }
  // A value outside the enum falls back to NotoSans rather than failing.
  EXPECT_EQ(language_font(static_cast<Language>(200)), F::NotoSans);
}

// Each font's bytes must be a real embedded face, over 100000 bytes, and JP and TC share one
// buffer from which TC is picked by face index 3.
TEST(FontBlobs, EmbeddedFontsAreTheirFaces) {
  for (std::size_t i = 0; i < kFontCount; ++i) {
    FontBlob blob = font_blob(static_cast<F>(i));
    EXPECT_GT(blob.bytes.size(), 100000u) << font_name(static_cast<F>(i));
  }
  EXPECT_EQ(font_blob(F::NotoSansJP).bytes.data(), font_blob(F::NotoSansTC).bytes.data());
  EXPECT_EQ(font_blob(F::NotoSansTC).face, 3);
}

// Decodes UTF-8 by hand: for the bytes C3 A9, n is 2, the lead keeps 0xC3 & 0x1F = 3, and (3 << 6)
// | 0x29 gives U+00E9.
std::vector<char32_t> code_points(std::string_view text) {
  // The catalogue is valid UTF-8 (checked by its own tests).
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the sequence length; continuation bytes are never seen here
    // because i always steps by n.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // 0xFF >> (n + 1) keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // Control characters such as newlines are dropped, as they need no glyph.
    if (c >= 0x20) out.push_back(c);
  }
  return out;
}

ViewBox<int> empty_view() {
  // A view that draws nothing, so only the atlas built by opening the page is tested.
  return make_view<int>([](int&, PageHead&, Region&) { return ViewSlot<int>{}; });
}

Page<int> page_in(Language language) {
  Page<int> page;
  page.head.language = language;
  page.current_view = empty_view();
  return page;
}

// Every character the page can show has a glyph in the font that draws it,
// in the proportional family and in the language's own family.
TEST(FontAtlas, EveryCatalogueCharacterHasAGlyph) {
  // Nine of the languages, each in its own harness so every atlas starts fresh.
  const Language languages[] = {Language::DE, Language::EN, Language::ES, Language::FR, Language::IT,
                                Language::JA, Language::KO, Language::RU, Language::ZH};
  for (Language language : languages) {
    SCOPED_TRACE(std::string(language_code(language)));
    Harness h;
    h.open(page_in(language));
    h.frame();
    FontAtlas& atlas = h.shell().toolkit().fonts();
    EXPECT_TRUE(atlas.data_from_blobs());
    std::string texts;
    // All messages of the language are joined, so one pass checks every character the catalogue
    // can show.
    for (std::size_t id = 0; id < kMessageCount; ++id) texts += message_text(MessageId(id), language);
    std::string own(font_name(language_font(language)));
    int missing = 0;
    for (char32_t c : code_points(texts)) {
      // A character counts as missing if either the proportional family or the language's own
      // family cannot draw it.
      if (!atlas.drawing_font("", c) || !atlas.drawing_font(own, c)) {
        // Only the first four misses are reported one by one; missing still counts them all for
        // the check below.
        if (++missing < 5) ADD_FAILURE() << "no glyph for U+" << std::hex << unsigned(c);
      }
    }
    EXPECT_EQ(missing, 0);
    // The language names, drawn in their own families (the language list).
    for (Language l : languages) {
      std::string family(font_name(language_font(l)));
      for (char32_t c : code_points(language_display_name(l))) {
        EXPECT_TRUE(atlas.drawing_font(family, c)) << family << " U+" << std::hex << unsigned(c);
      }
    }
  }
}

TEST(FontAtlas, CloseMarkComesFromTheEmojiFontOnlyInProportionalText) {
  Harness h;
  h.open(page_in(Language::EN));
  h.frame();
  FontAtlas& atlas = h.shell().toolkit().fonts();
  EXPECT_EQ(atlas.drawing_font("", 0x274C), F::NotoEmoji);
  // The named NotoSans family holds that font alone, so the emoji font's glyph is reachable only
  // through the proportional family.
  EXPECT_EQ(atlas.drawing_font("NotoSans-Regular", 0x274C), std::nullopt);
  EXPECT_EQ(atlas.drawing_font("", 'A'), F::NotoSans);
  EXPECT_EQ(atlas.drawing_font("", 0x65E5), std::nullopt) << "EN has no CJK font in its proportional family";
}

// A glyph outside the atlas is not there on the frame that first draws it; the next frame has it,
// after exactly one font upload, and a third frame uploads nothing.
TEST(FontAtlas, DrawnCharacterTheAtlasLacksIsAddedBeforeTheNextFrame) {
  Harness h;
  Page<int> page;
  page.head.language = Language::EN;
  page.current_view = make_view<int>([](int&, PageHead&, Region& region) {
    region.label(RichText("C:/\u30C6\u30B9\u30C8").in_family("NotoSansJP-Regular"));  // katakana in a typed path
    region.label("\u1E9E");  // capital sharp s, outside the base ranges
    return ViewSlot<int>{};
  });
  h.open(std::move(page));
  h.frame();
  FontAtlas& atlas = h.shell().toolkit().fonts();
  EXPECT_EQ(atlas.drawing_font("NotoSansJP-Regular", 0x30C6), std::nullopt);
  // The upload count before the rebuild, so the checks below stay independent of uploads made
  // while opening.
  int uploads = h.window().commands().fonts_changed;
  h.frame();
  EXPECT_EQ(atlas.drawing_font("NotoSansJP-Regular", 0x30C6), F::NotoSansJP);
  EXPECT_EQ(atlas.drawing_font("", 0x1E9E), F::NotoSans);
  EXPECT_EQ(h.window().commands().fonts_changed, uploads + 1);
  h.frame();
  EXPECT_EQ(h.window().commands().fonts_changed, uploads + 1) << "no rebuild once the glyphs are there";
}

// The view itself switches the language and calls set_fonts when its button is clicked; the frame
// after the click must show the ZH atlas and draw the ZH message from it.
TEST(FontAtlas, LanguageChangeShowsOnTheNextFrame) {
  Harness h;
  Page<int> page;
  page.head.language = Language::EN;
  page.current_view = make_view<int>([](int&, PageHead& head, Region& region) {
    ButtonSpec spec;
    // The label is plain text in the current language's family, so click finds it by its text
    // "ZH".
    spec.label = font_family_for_language(head.language, "ZH");
    if (region.button(spec).clicked) {
      head.language = Language::ZH;
      region.toolkit().fonts().set_fonts(font_definitions_for_language(Language::ZH), Language::ZH);
    }
    region.label(RichText(std::string(message_text(0, head.language))));
    return ViewSlot<int>{};
  });
  h.open(std::move(page));
  h.frame();
  h.click("ZH");
  h.frame();
  FontAtlas& atlas = h.shell().toolkit().fonts();
  EXPECT_EQ(atlas.language(), Language::ZH);
  EXPECT_EQ(atlas.definitions(), font_definitions_for_language(Language::ZH));
  for (char32_t c : code_points(message_text(0, Language::ZH))) {
    EXPECT_TRUE(atlas.drawing_font("", c)) << std::hex << unsigned(c);
  }
  EXPECT_TRUE(atlas.data_from_blobs());
}

}  // namespace
}  // namespace installer::gui
