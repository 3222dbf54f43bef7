// An operating-system error as the rest of the program sees it: the system's
// code and message, or a text of its own (for instance a decoder's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace installer::platform {

enum class OsErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  InvalidInput,
  Other,
};

struct OsError {
  std::optional<std::int32_t> code;  // none for errors that carry only their own text
  OsErrorKind kind = OsErrorKind::Other;
  std::string message;

  bool operator==(const OsError&) const = default;
};

// The error for a system error code, with the system's message.
OsError os_error_from_code(std::int32_t code);

// The error for a Win32 error number, with the system's message for it (as the
// registry and other Windows-like calls of this layer report their failures).
OsError os_error_from_win32(std::uint32_t code);

// The system's error for an invalid parameter (EINVAL here).
OsError os_error_invalid_input();
// The system's errors for a folder where a file was expected (EISDIR here)
// and for something else where a folder was expected (ENOTDIR here).
OsError os_error_is_a_directory();
OsError os_error_not_a_directory();

// The error of the last failed system call on this thread.
OsError last_os_error();

// An error that carries its own text.
OsError os_error_custom(std::string text, OsErrorKind kind = OsErrorKind::Other);

// "message (os error N)", or the own text alone.
std::string os_error_text(const OsError& e);

// Os { code: N, kind: Kind, message: "..." } or Custom { kind: Kind, error: "..." }.
std::string os_error_debug(const OsError& e);

}  // namespace installer::platform
