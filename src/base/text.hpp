// Small text helpers shared by every layer: UTF-8 checking and repair, and the
// quoted "debug" forms that error texts and log records use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Where a byte buffer stops being valid UTF-8.
struct Utf8Failure {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; none when the input ends inside a sequence.
  std::optional<std::size_t> error_len;
};

// Checks a buffer; nothing when it is valid UTF-8.
std::optional<Utf8Failure> check_utf8(std::string_view bytes);

// The text of a buffer with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index I".
std::string utf8_failure_text(const Utf8Failure& f);

// A text in double quotes with backslashes, quotes and control characters escaped.
std::string debug_quote(std::string_view text);

// ["a", "b"]: each text quoted as above, separated by ", ".
std::string debug_list(const std::vector<std::string>& texts);

// A field of a line-based record (fields separated by tabs, one record a
// line): backslash, tab, line feed and carriage return written as "\\\\",
// "\\t", "\\n" and "\\r", so the field holds none of them.
std::string escape_record_field(std::string_view text);
// The field's text again. "\\t", "\\n", "\\r" give their characters, a
// backslash before any other character gives that character, and a backslash
// at the end stays.
std::string unescape_record_field(std::string_view field);

// ASCII case-insensitive comparison.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

}  // namespace installer
