// The highlight slides' titles and bodies: 14 slides in six text sets,
// compiled in from src/gui/slide_texts.json. Several interface languages share
// a set: ES, IT and RU show the English texts, and so do CS, PL, PTBR, TR
// and ZHT, which have none of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "product.hpp"

namespace installer::gui {

inline constexpr std::uint64_t kSlideCount = 14;

enum class SlideTextSet : std::uint8_t { German, English, French, Japanese, Korean, SimplifiedChinese };
inline constexpr std::size_t kSlideTextSetCount = 6;

struct SlideText {
  std::string_view title;
  std::string_view body;
};

// The text set a language shows; none for a value that names no language.
std::optional<SlideTextSet> slide_text_set(Language language);

// The title and body of a slide (1 to 14) in a set.
SlideText slide_text(SlideTextSet set, std::uint64_t slide);
// The same for a language: none for a slide outside 1 to 14.
std::optional<SlideText> slide_text(std::uint64_t slide, Language language);

// Every title and body a language shows, one after the other (the glyphs the
// font atlas needs for them).
std::string slide_texts_of(Language language);

}  // namespace installer::gui
