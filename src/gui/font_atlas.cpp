/*
 * Builds the toolkit's font atlas from a queued font set, rasterising only the glyphs the
 * interface needs, and grows it when drawn text needs more. set_fonts queues definitions; apply,
 * run between frames, makes the proportional family plus one per named set. It builds each
 * family's glyph ranges from fixed blocks, page texts, language names and noted extra characters.
 * It adds the family's fonts merged into its first one, small for every family and also large for
 * the proportional one. note_text records characters that a family's fonts have but its atlas
 * lacks, which makes pending true so the next apply rebuilds. Embedded font bytes are given to the
 * atlas in place, and its ownership flag is cleared before it frees anything.
 */
#include "gui/font_atlas.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "gui/slide_texts.hpp"
#include "gui/message_texts.hpp"

namespace installer::gui {

namespace {

// Rasterised sizes: text up to this size uses the small font, larger text
// (headings, the title) the large one.
constexpr float kSmallPixels = 13.0f;
// Sizes above 14 pick the large font: size 14 draws with the 13-pixel font, size 16 with the
// 24-pixel one.
constexpr float kLargePixels = 24.0f;
constexpr float kSmallLimit = 14.0f;

// Latin, Latin Extended-A, Greek, Cyrillic, General Punctuation, U+FFFD, U+274C.
constexpr ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF,
                                   0x2000, 0x206F, 0xFFFD, 0xFFFD, 0x274C, 0x274C, 0};
// Named families start from printable ASCII and U+FFFD only.
constexpr ImWchar kAsciiRanges[] = {0x0020, 0x007E, 0xFFFD, 0xFFFD, 0};

// The display names of these languages go into every family, whatever the page language.
constexpr std::array<Language, 9> kInterfaceLanguages = {Language::DE, Language::EN, Language::ES,
                                                         Language::FR, Language::IT, Language::JA,
                                                         Language::KO, Language::RU, Language::ZH};

struct FontInfo {
  stbtt_fontinfo info{};
  bool ok = false;
};

}  // namespace

// Family holds the fonts in merge order and the atlas fonts built from them. `tried` remembers the
// family and character pairs already checked. `missing` asks the next apply for a rebuild.
struct FontAtlas::Impl {
  struct Family {
    std::string key;  // "" for the proportional family
    std::vector<FontName> fonts;
    ImFont* small = nullptr;
    ImFont* large = nullptr;
    ImVector<ImWchar> ranges;
    // Characters found by note_text; they stay across missing-character rebuilds and are dropped
    // when a new font set clears the families.
    std::set<char32_t> extra;
  };
  std::vector<Family> families;
  std::array<FontInfo, kFontCount> info{};
  std::set<std::pair<std::string, char32_t>> tried;
  bool missing = false;
  ImFontAtlas* atlas = nullptr;

  const FontInfo& font_info(FontName font) {
    FontInfo& fi = info[static_cast<std::size_t>(font)];
    // A failed initialisation is not remembered, so it is tried again on each call.
    if (!fi.ok) {
      FontBlob blob = font_blob(font);
      // The face index picks the font inside a collection; a negative offset means the face is not
      // there.
      int offset = stbtt_GetFontOffsetForIndex(blob.bytes.data(), blob.face);
      fi.ok = offset >= 0 && stbtt_InitFont(&fi.info, blob.bytes.data(), offset) != 0;
    }
    return fi;
  }
  bool font_has(FontName font, char32_t c) {
    const FontInfo& fi = font_info(font);
    // Glyph index 0 is the font's missing glyph, so it counts as not having the character.
    return fi.ok && stbtt_FindGlyphIndex(&fi.info, static_cast<int>(c)) != 0;
  }
  const Family* family(std::string_view key) const {
    for (const Family& f : families) {
      if (f.key == key) return &f;
    }
    // An unknown key falls back to the first family, which apply always makes the proportional
    // one; null only before any font set is applied.
    return families.empty() ? nullptr : &families.front();
  }

  // The atlas does not own the embedded data: it must never free it.
  void release_data() {
    if (atlas == nullptr) return;
    // Clearing the ownership flag keeps Clear from freeing the embedded bytes.
    for (ImFontConfig& cfg : atlas->ConfigData) cfg.FontDataOwnedByAtlas = false;
  }
};

FontAtlas::FontAtlas() : impl_(std::make_unique<Impl>()) {}

FontAtlas::~FontAtlas() {
  // The atlas is touched only while the toolkit context exists and still uses the atlas that apply
  // built.
  if (impl_->atlas != nullptr && ImGui::GetCurrentContext() != nullptr &&
      ImGui::GetIO().Fonts == impl_->atlas) {
    impl_->release_data();
    impl_->atlas->Clear();
  }
}

void FontAtlas::set_fonts(FontDefinitions definitions, Language language) {
  // A later call replaces a queued set not yet applied, so only the last one is built.
  queued_.emplace(std::move(definitions), language);
}

bool FontAtlas::pending() const { return queued_.has_value() || impl_->missing; }

bool FontAtlas::apply(platform::WindowHost* host) {
  if (!pending()) return false;
  auto started = std::chrono::steady_clock::now();
  // Families and tried characters are reset only for a new font set; a missing-character rebuild
  // keeps the families and their extras.
  if (queued_) {
    definitions_ = std::move(queued_->first);
    language_ = queued_->second;
    queued_.reset();
    impl_->families.clear();
    impl_->tried.clear();
    Impl::Family proportional;
    proportional.fonts = definitions_.proportional;
    impl_->families.push_back(std::move(proportional));
    for (const auto& [name, fonts] : definitions_.named) {
      Impl::Family family;
      family.key = std::string(font_name(name));
      family.fonts = fonts;
      impl_->families.push_back(std::move(family));
    }
  }
  // Cleared before building; characters noted in later frames set it again.
  impl_->missing = false;

  std::string page_texts;
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    page_texts += interface_text(static_cast<MessageId>(id), language_);
  }
  // The highlight slides of the language: no slide change rebuilds the atlas.
  page_texts += slide_texts_of(language_);
  std::string language_names;
  for (Language l : kInterfaceLanguages) language_names += language_display_name(l);
  // The named family of the page language's font also receives the page texts.
  std::string_view own_family = font_name(language_font(language_));

  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  impl_->release_data();
  atlas->Clear();
  impl_->atlas = atlas;
  for (Impl::Family& family : impl_->families) {
    ImFontGlyphRangesBuilder builder;
    bool proportional = family.key.empty();
    builder.AddRanges(proportional ? kBaseRanges : kAsciiRanges);
    builder.AddText(language_names.c_str());
    if (proportional || family.key == own_family) builder.AddText(page_texts.c_str());
    for (char32_t c : family.extra) builder.AddChar(static_cast<ImWchar>(c));
    family.ranges.clear();
    // The ranges live in the family because the atlas reads them when Build runs, after this loop.
    builder.BuildRanges(&family.ranges);

    auto add = [&](float pixels) {
      ImFont* first = nullptr;
      for (std::size_t i = 0; i < family.fonts.size(); ++i) {
        FontBlob blob = font_blob(family.fonts[i]);
        ImFontConfig cfg;
        // Later fonts merge into the first, so a glyph comes from the earliest font in the list
        // that has it; the returned font is the first one.
        cfg.MergeMode = i > 0;
        cfg.FontNo = blob.face;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        // Passed as owned so that the atlas refers to the embedded bytes in
        // place instead of copying them; the flag is cleared before the atlas
        // frees anything (`release_data`).
        cfg.FontDataOwnedByAtlas = true;
        ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(blob.bytes.data()),
                                                   static_cast<int>(blob.bytes.size()), pixels, &cfg,
                                                   family.ranges.Data);
        if (first == nullptr) first = font;
      }
      return first;
    };
    family.small = add(kSmallPixels);
    // Named families get no large font; font_for then returns their small one at any size.
    family.large = proportional ? add(kLargePixels) : nullptr;
  }
  atlas->Build();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Reading the texture data gives the atlas size for the build statistics.
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  stats_.build_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  stats_.width = width;
  stats_.height = height;
  stats_.glyphs = 0;
  for (ImFont* font : atlas->Fonts) stats_.glyphs += static_cast<std::size_t>(font->Glyphs.Size);
  if (host != nullptr) host->fonts_changed();
  return true;
}

std::optional<FontName> FontAtlas::drawing_font(std::string_view family, char32_t c) const {
  const Impl::Family* f = impl_->family(family);
  // Characters above U+FFFF are never reported.
  if (f == nullptr || f->small == nullptr || c > 0xFFFF) return std::nullopt;
  // Once the atlas has the glyph, the first font in merge order that has it is named, matching
  // what the merged font draws.
  if (f->small->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) return std::nullopt;
  for (FontName font : f->fonts) {
    if (impl_->font_has(font, c)) return font;
  }
  return std::nullopt;
}

bool FontAtlas::data_from_blobs() const {
  if (impl_->atlas == nullptr || impl_->atlas->ConfigData.Size == 0) return false;
  for (const ImFontConfig& cfg : impl_->atlas->ConfigData) {
    bool found = false;
    for (std::size_t i = 0; i < kFontCount; ++i) {
      FontBlob blob = font_blob(static_cast<FontName>(i));
      // Matching pointer and size shows the atlas reads the blob in place rather than a copy.
      if (cfg.FontData == blob.bytes.data() && cfg.FontDataSize == static_cast<int>(blob.bytes.size())) {
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

void* FontAtlas::font_for(std::string_view family, float size) const {
  const Impl::Family* f = impl_->family(family);
  if (f == nullptr) return nullptr;
  // Size 24 on the proportional family gives its large font; on a named family, the small one.
  if (size > kSmallLimit && f->large != nullptr) return f->large;
  return f->small;
}

void FontAtlas::note_text(std::string_view family, std::string_view text) {
  const Impl::Family* f = impl_->family(family);
  if (f == nullptr || f->small == nullptr) return;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    // Control characters, characters above U+FFFF and those already in the atlas are skipped.
    if (c < 0x20 || c > 0xFFFF || f->small->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) continue;
    // Each family and character pair is checked once per font set, so a character no font has is
    // not tested again each frame.
    if (!impl_->tried.emplace(f->key, c).second) continue;
    for (FontName font : f->fonts) {
      if (impl_->font_has(font, c)) {
        // The extras go into the family's ranges on the next apply, which `missing` asks for.
        const_cast<Impl::Family*>(f)->extra.insert(c);
        impl_->missing = true;
        break;
      }
    }
  }
}

}  // namespace installer::gui
