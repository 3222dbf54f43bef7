#include <gtest/gtest.h>

#include "config.hpp"

namespace installer {
namespace {

TEST(ConfigEula, OneEntryWithOneTextForEveryLanguage) {
  ASSERT_EQ(EULA_ENTRIES.size(), 1u);
  const auto& entry = EULA_ENTRIES[0];
  EXPECT_EQ(entry.key, "y");
  EXPECT_EQ(entry.title, 115);
  EXPECT_EQ(entry.description, 72);
  const auto texts = entry.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_FALSE(texts[0].language.has_value());
  const std::string_view text = texts[0].text;
  EXPECT_TRUE(text.starts_with("END USER LICENCE AGREEMENT FOR PELLORA 2026.1\r\n"));
  EXPECT_TRUE(text.ends_with(".\r\n"));
  // Every line ends in CR LF.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(text[i - 1], '\r') << i;
    }
  }
}

}  // namespace
}  // namespace installer
