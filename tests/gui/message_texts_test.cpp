// The texts the window shows: a language's own catalogue texts, or the English
// ones for a language the catalogue has none for.
#include <gtest/gtest.h>

#include <string>

#include "gui/message_texts.hpp"
#include "messages.hpp"

namespace installer::gui {
namespace {

// Buttons, prompts, the success note, the failure heading and a list item.
constexpr MessageId kSampleIds[] = {2, 32, 35, 38, 60, 69, 95, 124, 125, 129};

TEST(MessageTexts, LanguagesWithoutTextsShowTheEnglishOnes) {
  for (Language language : {Language::CS, Language::PL, Language::PTBR, Language::TR, Language::ZHT}) {
    SCOPED_TRACE(std::string(language_code(language)));
    EXPECT_EQ(text_language(language), Language::EN);
    for (MessageId id : kSampleIds) {
      EXPECT_FALSE(interface_text(id, language).empty()) << "message " << int(id);
      EXPECT_EQ(interface_text(id, language), message_text(id, Language::EN)) << "message " << int(id);
      EXPECT_EQ(text_of(id, language), message_text(id, Language::EN)) << "message " << int(id);
    }
  }
}

TEST(MessageTexts, LanguagesWithTextsShowTheirOwn) {
  for (Language language : {Language::DE, Language::EN, Language::ES, Language::FR, Language::IT, Language::JA,
                            Language::KO, Language::RU, Language::ZH}) {
    SCOPED_TRACE(std::string(language_code(language)));
    EXPECT_EQ(text_language(language), language);
    for (MessageId id : kSampleIds) {
      EXPECT_EQ(interface_text(id, language), message_text(id, language)) << "message " << int(id);
    }
  }
  EXPECT_EQ(interface_text(38, Language::DE), "Weiter");
}

}  // namespace
}  // namespace installer::gui
