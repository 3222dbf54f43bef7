/*
 * Tests the JSON layer in three ways. Values go through to_json, format_float and a Writer into a
 * StringSink, and the text is compared byte for byte. Text is parsed back through from_json or
 * read_document. Failures are checked for their message, category and line. BrokenSource gives
 * read_document one chunk and then an OS error, to show that a source's own error passes through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.hpp"
#include "platform/os_error.hpp"

namespace installer::json {
namespace {

TEST(Json, FloatsAreNamedByTheirShortestForm) {
  // The cases pin where the notation switches: 1e15 is written out in full but 1e16 takes an
  // exponent, and 1e-5 is plain but 1e-6 is not.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {-1500.0, "-1500.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456.789, "123456.789"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
}

TEST(Json, StringsAreWrittenWithJsonEscapes) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  StringSink sink;
  Writer w(sink);
  // The control characters 0x00 to 0x1F come first, so every one of them must be escaped; DEL and
  // the multibyte characters must pass through as they are.
  ASSERT_TRUE(w.write_string(all_controls + "\"\\/\x7F é 中 🎉"));
  EXPECT_EQ(sink.data(),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\\\"\\\\/\x7F é 中 🎉\"");
  // Every escape reads back to the text it came from.
  EXPECT_EQ(from_json<std::string>(sink.data()), all_controls + "\"\\/\x7F é 中 🎉");
  EXPECT_EQ(from_json<std::string>(R"("\/\b\f\n\r\t\u00e9\uD83C\uDF89")"), "/\b\f\n\r\té🎉");

  // Text that is not UTF-8 would make a document that cannot be read back.
  StringSink refused;
  Writer w2(refused);
  auto r = w2.write_string("bad\xC3");
  ASSERT_FALSE(r);
  EXPECT_EQ(json_error_text(r.error()), "text contains invalid UTF-8 characters");
  // A refused string writes nothing at all, not even its opening quote.
  EXPECT_EQ(refused.data(), "");
}

TEST(Json, NestedListsAreIndentedByLevel) {
  const std::vector<std::vector<std::int32_t>> lists = {{1, -2}, {}, {3}};
  // An empty inner list stays on one line as "[]", while each element of a non-empty list gets its
  // own line, indented two spaces a level.
  EXPECT_EQ(*to_json(lists), "[\n  [\n    1,\n    -2\n  ],\n  [],\n  [\n    3\n  ]\n]");
  EXPECT_EQ(*to_json(std::vector<std::string>{}), "[]");
  StringSink sink;
  Writer at_level_two(sink, 2);
  ASSERT_TRUE(write_value(at_level_two, std::vector<bool>{true}));
  // At level 2, elements are indented six spaces and the closing bracket four.
  EXPECT_EQ(sink.data(), "[\n      true\n    ]");
}

// Gives some bytes, then fails like a broken disk.
class BrokenSource final : public Source {
 public:
  explicit BrokenSource(std::string data) : data_(std::move(data)) {}
  JsonResult<std::size_t> read(char* buffer, std::size_t size) override {
    // Only the second and later calls fail, so the parser first sees part of a list and then the
    // error.
    if (done_) return fail(io_error(platform::os_error_from_code(5)));
    done_ = true;
    // Bytes beyond the caller's buffer size are dropped, not kept for a later call.
    const std::size_t n = std::min(size, data_.size());
    data_.copy(buffer, n);
    return n;
  }

 private:
  std::string data_;
  bool done_ = false;
};

TEST(Json, FailingSourceGivesItsOwnErrorWithoutPosition) {
  BrokenSource source("[\"a\", ");
  auto r = read_document<std::vector<std::string>>(source);
  ASSERT_FALSE(r);
  EXPECT_EQ(json_error_text(r.error()), "Input/output error (os error 5)");
  EXPECT_EQ(r.error().category, JsonErrorCategory::Io);
  EXPECT_EQ(r.error().line, 0u);
}

TEST(Json, PositionsCountBytesPerLine) {
  // Columns count bytes, not characters; a line feed starts the next line at column 0.
  auto r = from_json<std::vector<std::string>>("[\n  \"é\",\n  \"中\" x]");
  ASSERT_FALSE(r);
  EXPECT_EQ(json_error_text(r.error()), "expected `,` or `]` at line 3 column 9");
  EXPECT_EQ(r.error().category, JsonErrorCategory::Syntax);
  auto eof = from_json<std::vector<std::string>>("[\n");
  ASSERT_FALSE(eof);
  EXPECT_EQ(json_error_text(eof.error()), "EOF while parsing a list at line 2 column 0");
  EXPECT_EQ(eof.error().category, JsonErrorCategory::Eof);
}

TEST(Json, LongDocumentsCrossTheReadBuffer) {
  std::vector<std::string> many(20000, "a fairly long element text, to fill several buffers");
  auto text = to_json(many);
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), 3u * 65536);
  EXPECT_EQ(from_json<std::vector<std::string>>(*text), many);
}

}  // namespace
}  // namespace installer::json
