/*
 * Maps an interface language to one of six compiled-in slide text sets and looks up a slide's
 * title and body in a table indexed first by set, then by slide. The two slide_text overloads
 * reject slide numbers outside 1 to kSlideCount, and slide_texts_of joins all titles and bodies of
 * a language's set.
 */
#include "gui/slide_texts.hpp"

#include <array>

namespace installer::gui {

namespace {
#include "slide_texts_table.inc"
}  // namespace

std::optional<SlideTextSet> slide_text_set(Language language) {
  switch (language) {
    case Language::DE: return SlideTextSet::German;
    case Language::EN:
    case Language::ES:
    case Language::IT:
    case Language::RU:
    // Without slide texts of their own: the English ones.
    case Language::CS:
    case Language::PL:
    case Language::PTBR:
    case Language::TR:
    case Language::ZHT: return SlideTextSet::English;
    case Language::FR: return SlideTextSet::French;
    case Language::JA: return SlideTextSet::Japanese;
    case Language::KO: return SlideTextSet::Korean;
    case Language::ZH: return SlideTextSet::SimplifiedChinese;
  }
  // Reached for a Language value that no case lists.
  return std::nullopt;
}

SlideText slide_text(SlideTextSet set, std::uint64_t slide) {
  if (slide < 1 || slide > kSlideCount) return {};
  // Slides are numbered from 1, so slide 1 reads row 0 and slide 14 reads row 13; the set's enum
  // value picks the outer row.
  return kSlideTextRows[static_cast<std::size_t>(set)][slide - 1];
}

std::optional<SlideText> slide_text(std::uint64_t slide, Language language) {
  auto set = slide_text_set(language);
  if (!set || slide < 1 || slide > kSlideCount) return std::nullopt;
  return slide_text(*set, slide);
}

std::string slide_texts_of(Language language) {
  std::string texts;
  auto set = slide_text_set(language);
  if (!set) return texts;
  for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
    SlideText t = slide_text(*set, slide);
    texts.append(t.title);
    texts.append(t.body);
  }
  return texts;
}

}  // namespace installer::gui
