/*
 * Renders a JsonError as plain text, adding the position only when line is nonzero, or as a debug
 * form.
 */
#include "json_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace installer {

std::string json_error_text(const JsonError& e) {
  if (e.line == 0) return e.message;
  return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
}

std::string json_error_debug(const JsonError& e) {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(e.message), e.line, e.column);
}

}  // namespace installer
