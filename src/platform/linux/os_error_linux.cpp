/*
 * Turns errno values into OsError records that carry the code, a coarse kind and the system's
 * message text, and formats those records for display or debugging. Errors made by os_error_custom
 * carry no code, and both formatters choose their shape by whether a code is present.
 */
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"

namespace installer::platform {

namespace {

// Only the listed errno values get their own kind; any other value, zero included, falls to Other.
OsErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return OsErrorKind::NotFound;
    case EACCES:
    case EPERM: return OsErrorKind::PermissionDenied;
    case EEXIST: return OsErrorKind::AlreadyExists;
    case ENOTDIR: return OsErrorKind::NotADirectory;
    case EISDIR: return OsErrorKind::IsADirectory;
    case ENOTEMPTY: return OsErrorKind::DirectoryNotEmpty;
    case EINVAL: return OsErrorKind::InvalidInput;
    default: return OsErrorKind::Other;
  }
}

const char* kind_name(OsErrorKind k) {
  switch (k) {
    case OsErrorKind::NotFound: return "NotFound";
    case OsErrorKind::PermissionDenied: return "PermissionDenied";
    case OsErrorKind::AlreadyExists: return "AlreadyExists";
    case OsErrorKind::NotADirectory: return "NotADirectory";
    case OsErrorKind::IsADirectory: return "IsADirectory";
    case OsErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case OsErrorKind::InvalidInput: return "InvalidInput";
    case OsErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return "Other";
}

}  // namespace

OsError os_error_from_code(std::int32_t code) {
  char buf[256];
  // The returned pointer is used, not buf: the GNU form may return a static text and leave buf
  // untouched.
  const char* text = strerror_r(code, buf, sizeof buf);  // GNU form
  return OsError{code, kind_of(code), text ? std::string(text) : std::string()};
}

OsError os_error_invalid_input() { return os_error_from_code(EINVAL); }
OsError os_error_is_a_directory() { return os_error_from_code(EISDIR); }
OsError os_error_not_a_directory() { return os_error_from_code(ENOTDIR); }

// Reads errno at once, so it must be called before anything else can change errno.
OsError last_os_error() { return os_error_from_code(errno); }

OsError os_error_custom(std::string text, OsErrorKind kind) {
  return OsError{std::nullopt, kind, std::move(text)};
}

std::string os_error_text(const OsError& e) {
  // For example, code 2 gives the message followed by " (os error 2)"; a custom error shows its
  // text alone.
  if (e.code) return fmt::format("{} (os error {})", e.message, *e.code);
  return e.message;
}

std::string os_error_debug(const OsError& e) {
  if (e.code) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *e.code, kind_name(e.kind),
                       debug_quote(e.message));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(e.kind),
                     debug_quote(e.message));
}

}  // namespace installer::platform
