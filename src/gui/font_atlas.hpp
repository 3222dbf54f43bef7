// The glyph atlas of the drawing context, built from a font set.
//
// Only the glyphs that the interface can show are rasterised: Latin, Latin
// Extended-A, Greek, Cyrillic, General Punctuation, U+FFFD and U+274C, the
// page language's catalogue texts and highlight slide texts, and the language
// names. A named family gets ASCII and the language names, and the page texts
// when it is the family of the page language. A character drawn later that the atlas lacks but a font of
// its family has (a typed path, a process name) is added by a rebuild between
// frames. A new font set is queued and applied between frames too: the atlas
// never changes inside a frame.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gui/fonts.hpp"
#include "platform/window.hpp"

namespace installer::gui {

class FontAtlas {
 public:
  FontAtlas();
  ~FontAtlas();
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  // Queues a font set for the page language; applied by the next `apply`.
  void set_fonts(FontDefinitions definitions, Language language);
  // Between frames: builds a queued font set or adds missing characters.
  // Tells the host to upload the atlas again; true when it was rebuilt.
  bool apply(platform::WindowHost* host);
  bool pending() const;

  const FontDefinitions& definitions() const { return definitions_; }
  Language language() const { return language_; }

  struct BuildStats {
    double build_ms = 0;
    int width = 0;
    int height = 0;
    std::size_t glyphs = 0;
  };
  const BuildStats& stats() const { return stats_; }

  // The font of a family that draws a character in the current atlas; none
  // when the atlas has no glyph for it. "" names the proportional family.
  std::optional<FontName> drawing_font(std::string_view family, char32_t c) const;
  // Whether every font of the atlas reads its data from the embedded blobs.
  bool data_from_blobs() const;

  // For the facade: the toolkit's font object of a family at a size (opaque),
  // and the size it was rasterised at.
  void* font_for(std::string_view family, float size) const;
  // Records the characters of a drawn text that the atlas lacks.
  void note_text(std::string_view family, std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FontDefinitions definitions_;
  Language language_ = Language::EN;
  std::optional<std::pair<FontDefinitions, Language>> queued_;
  BuildStats stats_;
};

}  // namespace installer::gui
