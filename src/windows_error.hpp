// Windows error codes as the rest of the program shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace installer {

// A Win32 error number as an HRESULT: 0x80070000 with the low 16 bits of the
// number, read as a signed 32-bit number. Only numbers greater than 0 (read as
// signed) are wrapped: 0 stays 0, and a number that already is a failure code
// (high bit set) is kept.
std::int32_t hresult_from_win32(std::uint32_t error);

// The system message, a blank and "(0x8007XXXX)"; the code alone when the system has no text.
std::string windows_error_text(std::int32_t hresult);

// An error of a Windows call: its code and its message.
struct WindowsError {
  std::int32_t code = 0;
  std::string message;

  // The error for a code, with the system's message text (trailing white space removed).
  static WindowsError from_hresult(std::int32_t hresult);
  static WindowsError from_win32(std::uint32_t error);
  // An error object with its own description.
  static WindowsError with_message(std::int32_t hresult, std::string message);

  bool operator==(const WindowsError&) const = default;
};

// 0x followed by eight upper-case hexadecimal digits.
std::string hresult_hex(std::int32_t hresult);

// Error { code: HRESULT(0x80070005), message: "Access is denied." }
std::string windows_error_debug(const WindowsError& e);

}  // namespace installer
