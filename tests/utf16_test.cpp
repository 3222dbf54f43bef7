/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, the replacement of anything that
 * is not valid text with U+FFFD, and the little-endian byte form of UTF-16 units.
 */
#include "base/utf16.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(Utf16, ConvertsTextBothWaysAndReplacesWhatIsNotText) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } round_trips[] = {
      {"", u""},
      {"Pellora 2026.1", u"Pellora 2026.1"},
      {"K\xC3\xA4se \xE2\x80\xA2", u"K\u00E4se \u2022"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8_from_utf16_lossy(c.utf16), c.utf8) << c.utf8;
  }
  // 0xFF never starts a UTF-8 sequence, so it becomes a single U+FFFD and the bytes around it are
  // kept.
  EXPECT_EQ(utf16_from_utf8("a\xFF" "b"), u"a\uFFFDb");
  // A high surrogate not followed by a low one, or a low one alone, each becomes EF BF BD, the
  // UTF-8 form of U+FFFD.
  EXPECT_EQ(utf8_from_utf16_lossy(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_from_utf16_lossy(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(Utf16, LittleEndianBytes) {
  // Each unit is written low byte first: 'A' is 0x0041, giving 41 00, and U+20AC gives AC 20.
  EXPECT_EQ(utf16le_bytes(u"A\u20AC"), (std::vector<std::uint8_t>{0x41, 0x00, 0xAC, 0x20}));
  const std::vector<std::uint8_t> odd{0x41, 0x00, 0xAC, 0x20, 0x7F};
  EXPECT_EQ(utf16_from_le_bytes(odd), u"A\u20AC");  // the odd last byte is not a unit
}

}  // namespace
}  // namespace installer
