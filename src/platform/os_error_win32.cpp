/*
 * Turns a Win32 error number into an OsError: the system's message for its HRESULT, trailing line
 * breaks and spaces cut off, and a kind from a short table.
 */
#include <string>

#include "platform/os_error.hpp"
#include "platform/system_messages.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

namespace {

// Any code not listed here, including an unknown number, falls to Other.
OsErrorKind kind_of_win32(std::uint32_t code) {
  switch (code) {
    case win32::kErrorFileNotFound:
    case win32::kErrorPathNotFound: return OsErrorKind::NotFound;
    case win32::kErrorAccessDenied: return OsErrorKind::PermissionDenied;
    case win32::kErrorAlreadyExists: return OsErrorKind::AlreadyExists;
    case win32::kErrorInvalidParameter:
    case win32::kErrorInvalidName:
    case win32::kErrorBadPathname: return OsErrorKind::InvalidInput;
    default: return OsErrorKind::Other;
  }
}

}  // namespace

OsError os_error_from_win32(std::uint32_t code) {
  std::string text = system_message(win32::hresult_from_win32(code)).value_or(std::string());
  // Trimming repeats until the last character is none of the three, so "...specified.\r\n" ends at
  // the period.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error";
  return OsError{static_cast<std::int32_t>(code), kind_of_win32(code), std::move(text)};
}

}  // namespace installer::platform
