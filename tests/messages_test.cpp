/*
 * Checks the message table behind message_text in every language. The tests cover which ids have
 * text, which languages have none, sample English texts, line breaks, blanks and control
 * characters, characters a file name cannot hold, and names that translations must keep. The
 * language lists and kUnusedIds are the tests' own expectations of the table and must change with
 * it. kMessageCount bounds every loop over ids, and count is the shared helper for substring
 * checks.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "messages.hpp"
#include "product.hpp"

namespace installer {
namespace {

// Languages expected to have a text for every used id.
constexpr std::array kTextLanguages = {Language::DE, Language::EN, Language::ES,
                                       Language::FR, Language::IT, Language::JA,
                                       Language::KO, Language::RU, Language::ZH};
// The same languages without English, for checks that compare a translation with the English text.
constexpr std::array kTranslatedLanguages = {Language::DE, Language::ES, Language::FR,
                                             Language::IT, Language::JA, Language::KO,
                                             Language::RU, Language::ZH};
// Languages that exist but are expected to have no text for any message.
constexpr std::array kLanguagesWithoutTexts = {Language::CS, Language::PL, Language::PTBR,
                                               Language::TR, Language::ZHT};
// Ids that have no message at all.
constexpr std::array<MessageId, 7> kUnusedIds = {8, 15, 23, 43, 48, 50, 114};

// Counts non-overlapping matches, because each search resumes after the end of the last match:
// count("aaaa", "aa") is 2, not 3.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size())) {
    ++n;
  }
  return n;
}

// Linear search over the seven unused ids.
bool is_unused(MessageId id) {
  for (auto unused : kUnusedIds) {
    if (unused == id) return true;
  }
  return false;
}

TEST(Messages, TextInEveryLanguageExactlyWhereEnglishHasOne) {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    const auto id = static_cast<MessageId>(i);
    // English must have text exactly for the ids not listed as unused, and every text language
    // must agree with English on each id.
    const bool english = !message_text(id, Language::EN).empty();
    EXPECT_EQ(english, !is_unused(id)) << "message " << i;
    for (auto language : kTextLanguages) {
      EXPECT_EQ(!message_text(id, language).empty(), english)
          << "message " << i << " in " << language_code(language);
    }
  }
}

// Every id, used or not, must give an empty text in these languages.
TEST(Messages, LanguagesWithoutTextsGiveEmptyTextForEveryMessage) {
  for (auto language : kLanguagesWithoutTexts) {
    for (std::size_t i = 0; i < kMessageCount; ++i) {
      EXPECT_TRUE(message_text(static_cast<MessageId>(i), language).empty())
          << "message " << i << " in " << language_code(language);
    }
  }
}

TEST(Messages, EnglishTextsAsListed) {
  EXPECT_EQ(message_text(38, Language::EN), "Continue");
  EXPECT_EQ(message_text(0, Language::EN), "QDORBIKA PLUS/QDCALIPRA bookmark template file");
  EXPECT_EQ(message_text(59, Language::EN), "Zarvex\u2019s QD Software Remote Control Service for");
  // Only a 23-byte prefix of message 83 is compared.
  EXPECT_EQ(message_text(83, Language::EN).substr(0, 23), "Afghanistan, Bahrain, B");
  EXPECT_EQ(message_text(129, Language::EN), "The Americas");
}

// Message 38 must exist in each translated language and differ from the English word.
TEST(Messages, ContinueIsTranslated) {
  for (auto language : kTranslatedLanguages) {
    const auto text = message_text(38, language);
    EXPECT_FALSE(text.empty()) << language_code(language);
    EXPECT_NE(text, "Continue") << language_code(language);
  }
}

// The three languages that map to "en" have no page of their own.
TEST(Messages, SupportAddressPerLanguage) {
  struct Case {
    Language language;
    std::string_view segment;
  };
  const Case cases[] = {{Language::DE, "de"}, {Language::EN, "en"}, {Language::ES, "en"},
                        {Language::FR, "fr"}, {Language::IT, "en"}, {Language::JA, "jp"},
                        {Language::KO, "ko"}, {Language::RU, "en"}, {Language::ZH, "cn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(language_code(c.language));
    const auto address = message_text(3, c.language);
    // Every segment has two letters, so every expected address has the same length.
    EXPECT_EQ(address.size(), 59u);
    EXPECT_EQ(address, "https://www.quindle-global.example/" + std::string(c.segment) +
                           "/services/support.html");
  }
  // These languages must share the English text exactly, not merely the same segment.
  for (auto language : {Language::ES, Language::IT, Language::RU}) {
    EXPECT_EQ(message_text(3, language), message_text(3, Language::EN));
  }
}

TEST(Messages, OnlyMessage26HasLineBreaksTwoCrLfInEveryLanguage) {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    for (auto language : kTextLanguages) {
      const auto text = message_text(static_cast<MessageId>(i), language);
      // Equal counts of "\r\n", "\r" and "\n" mean every CR is followed by LF and there is no lone
      // CR or LF. "a\r\nb\r\nc" gives 2, 2, 2; "a\rb\n" gives 0, 1, 1 and fails.
      const std::size_t breaks = i == 26 ? 2 : 0;
      EXPECT_EQ(count(text, "\r\n"), breaks) << "message " << i << " in " << language_code(language);
      EXPECT_EQ(count(text, "\r"), breaks) << "message " << i << " in " << language_code(language);
      EXPECT_EQ(count(text, "\n"), breaks) << "message " << i << " in " << language_code(language);
    }
  }
  // Each of the three lines has text of its own.
  for (auto language : kTextLanguages) {
    const auto text = message_text(26, language);
    // No doubled break means no empty middle line; with no break at either end, the two breaks
    // give three lines with text. The loop above guarantees at least 4 bytes, so the size - 2
    // below cannot underflow.
    EXPECT_EQ(text.find("\r\n\r\n"), std::string_view::npos) << language_code(language);
    EXPECT_NE(text.substr(0, 2), "\r\n");
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  }
}

TEST(Messages, AmpersandIsTheSameInEveryLanguage) {
  for (auto language : kTextLanguages) {
    // Message 55 must be the same single character in every language.
    EXPECT_EQ(message_text(55, language), "&") << language_code(language);
  }
}

TEST(Messages, EveryTextIsCleanUtf8) {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    for (auto language : kTextLanguages) {
      const auto text = message_text(static_cast<MessageId>(i), language);
      SCOPED_TRACE("message " + std::to_string(i) + " in " + std::string(language_code(language)));
      // check_utf8 returns a value only when it finds invalid UTF-8.
      EXPECT_FALSE(check_utf8(text).has_value());
      if (text.empty()) continue;
      // The blanks include the UTF-8 forms of the no-break space and the ideographic space. They
      // are compared as byte prefixes and suffixes.
      for (std::string_view blank : {" ", "\t", "\r", "\n", "\u00A0", "\u3000"}) {
        EXPECT_NE(text.substr(0, blank.size()), blank);
        // std::min keeps the start of substr within the text when the blank is longer. For a
        // 1-byte text and the 3-byte ideographic space, the whole text is compared.
        EXPECT_NE(text.substr(text.size() - std::min(text.size(), blank.size())), blank);
      }
      EXPECT_EQ(count(text, "  "), 0u) << "double blank";
      // Reading bytes as unsigned keeps UTF-8 bytes of 0x80 and above out of the control check.
      // Tab counts as a control byte here.
      for (unsigned char c : text) {
        if (c < 0x20 && c != '\r' && c != '\n') ADD_FAILURE() << "control character " << int(c);
        if (c == 0x7F) ADD_FAILURE() << "DEL character";
      }
    }
  }
}

// Characters Windows does not allow in a file name.
bool has_forbidden_file_name_character(std::string_view text, std::string_view allowed = {}) {
  for (unsigned char c : text) {
    if (allowed.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TEST(Messages, LinkNamesAreValidFileNames) {
  // Reference manual and tutorials: the names of start-menu links.
  for (MessageId id : {18, 25}) {
    for (auto language : kTextLanguages) {
      const auto text = message_text(id, language);
      EXPECT_FALSE(has_forbidden_file_name_character(text)) << "message " << int(id) << " in " << language_code(language);
      // A file name may not end in a dot either; Windows drops trailing dots from names.
      EXPECT_NE(text.back(), '.') << "message " << int(id) << " in " << language_code(language);
    }
  }
}

TEST(Messages, FileTypeAndVerbCaptionsAddNoForbiddenCharacters) {
  // File-type captions keep the product pairs' "/" of the English text and add
  // nothing else that a file name could not hold; the verb captions have none.
  for (MessageId id : {0, 31, 36, 63, 77, 78, 80, 84, 87, 104, 116, 121, 126}) {
    // Each translation may keep the "/" of the product pairs but must have exactly as many as
    // English, and no other forbidden character.
    const auto english = message_text(id, Language::EN);
    for (auto language : kTextLanguages) {
      const auto text = message_text(id, language);
      SCOPED_TRACE("message " + std::to_string(id) + " in " + std::string(language_code(language)));
      EXPECT_FALSE(has_forbidden_file_name_character(text, "/"));
      EXPECT_EQ(count(text, "/"), count(english, "/"));
    }
  }
}

TEST(Messages, NamesStayUnchangedInEveryLanguage) {
  // Product, company and programme names are never translated.
  const std::string_view names[] = {
      "QDORBIKA PLUS/QDCALIPRA", "QDORBIKA PLUS/QDORBIKA", "QDORBIKA PLUS", "QDCALIPRA RIRIVI",
      "QDCALIPRA",  "DARODOVIZ SDK", "QDTESSOR VEVIVAVUZE", "QDTESSOR", "RAZOREZOZ", "Zarvex",
      "QD Software Remote Control Service", "QD China", "QD USA", "QD Japan", "QD Germany",
      "QD Singapore", "Microsoft Excel", "Excel", "Windows Restart Manager", "Windows",
      "Worker"};
  // For each name found in the English text, each translation must contain it the same number of
  // times. Names that contain others, such as "Excel" in "Microsoft Excel", are counted
  // separately, which is consistent because both sides are counted the same way.
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    const auto english = message_text(static_cast<MessageId>(i), Language::EN);
    for (auto name : names) {
      const auto in_english = count(english, name);
      if (in_english == 0) continue;
      for (auto language : kTranslatedLanguages) {
        EXPECT_EQ(count(message_text(static_cast<MessageId>(i), language), name), in_english)
            << "\"" << name << "\" in message " << i << " in " << language_code(language);
      }
    }
  }
}

TEST(Messages, LookupIsStaticAndOutOfRangeIdsHaveNoText) {
  const auto first = message_text(12, Language::FR);
  // The same pointer on two calls shows the text is looked up in static storage, not built per
  // call.
  EXPECT_EQ(first.data(), message_text(12, Language::FR).data());
  // kNoMessage, id 255 and a language value of 200 must each give an empty text.
  EXPECT_TRUE(message_text(kNoMessage, Language::EN).empty());
  EXPECT_TRUE(message_text(255, Language::DE).empty());
  EXPECT_TRUE(message_text(12, static_cast<Language>(200)).empty());
}

}  // namespace
}  // namespace installer
