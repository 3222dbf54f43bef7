// The error of the JSON reader and writer of the installation record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace installer {

enum class JsonErrorCategory : std::uint8_t {
  Io,      // the sink or source failed
  Syntax,  // not well-formed JSON
  Data,    // well-formed JSON that is not the expected record
  Eof,     // the input ended early
};

struct JsonError {
  JsonErrorCategory category = JsonErrorCategory::Data;
  std::string message;
  // 1-based position of the error in the input; 0 when the error has none (writing).
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const JsonError&) const = default;
};

// The message, followed by " at line L column C" when the error has a position.
std::string json_error_text(const JsonError& e);
// Error("message", line: L, column: C)
std::string json_error_debug(const JsonError& e);

}  // namespace installer
