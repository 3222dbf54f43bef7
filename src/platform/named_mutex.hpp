// Named mutexes (CreateMutexW) for the single-instance check: a lock file under
// the machine root, locked (flock) for as long as the handle that created the
// mutex is open. The kernel releases the lock when the holder ends, however it
// ends, so a crashed installer never blocks the next one.
//
// Names live in the namespace of the user's logon, as unprefixed names do on
// Windows: <machine root>/Platform/Sessions/<user id>/BaseNamedObjects/. Every
// character of the name that is not a letter, digit, "-" or "_" (or a "." after
// the first character) is written as "%XX", so no name can reach outside that
// folder; names are compared as given (case matters, as on Windows).
//
// Fault injection (platform/faults.hpp), codes are Win32 error numbers:
//   "mutex.create"  create_mutex fails: no handle, that last error
//   "mutex.close"   NamedMutex::close reports that error (the handle is closed anyway)
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace installer::platform {

// A handle to a named mutex. Closed (CloseHandle) when destroyed.
class NamedMutex {
 public:
  NamedMutex() = default;

  bool valid() const { return fd_.valid(); }
  // Closes the handle; a mutex this handle created is released. 0 or the Win32 error.
  std::uint32_t close();

 private:
  friend struct NamedMutexAccess;
  explicit NamedMutex(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// What CreateMutexW gives: a handle (invalid on failure) and the thread's last
// error after the call: 0 for a mutex this call created, ERROR_ALREADY_EXISTS
// (183) with a valid handle when the mutex existed, or the failure's error with
// an invalid handle (ERROR_INVALID_NAME for an empty name,
// ERROR_FILENAME_EXCED_RANGE for a name longer than 260 characters, the error
// of the lock folder or file otherwise).
struct CreateMutexResult {
  NamedMutex handle;
  std::uint32_t last_error = 0;
};

// CreateMutexW without security attributes, not initially owned.
CreateMutexResult create_mutex(std::string_view name);

}  // namespace installer::platform
