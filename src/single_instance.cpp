/*
 * Takes named mutexes through the platform layer and sorts each outcome into a SingleInstance:
 * held, refused because another process created the mutex, or failed. acquire_instance_locks
 * chains two such attempts and drops the first lock when the second is refused, so callers need to
 * check InstanceLocks::holds only once.
 */
#include "single_instance.hpp"

#include <utility>

#include "base/log.hpp"
#include "error.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {
constexpr const char* kTarget = "installer::single_instance";
}  // namespace

SingleInstance acquire_single_instance(std::string_view name) {
  platform::CreateMutexResult created = platform::create_mutex(name);
  std::optional<Error> failure;
  if (created.handle.valid()) {
    // Only a valid handle together with a success code means this process created the mutex.
    if (created.last_error == platform::win32::kErrorSuccess) {
      return SingleInstance{std::move(created.handle), false};
    }
    // Another process created it: this one's handle goes at once.
    (void)created.handle.close();
    // The mutex already existed: there is no handle and failed stays false, so holds() is false
    // and no error is logged.
    if (created.last_error == platform::win32::kErrorAlreadyExists) return SingleInstance{};
    failure = Error::MutexError{windows_error_text(hresult_from_win32(created.last_error))};
  } else if (created.last_error != platform::win32::kErrorSuccess) {
    failure = Error::Windows{WindowsError::from_win32(created.last_error)};
  } else {
    failure = Error::MutexError{"Invalid Windows HANDLE"};
  }
  LOG_ERROR(kTarget, "Error at creating Mutex: {}", fmt_error(*failure));
  // Every failure path ends here: it is logged, there is no handle, and failed is set.
  return SingleInstance{std::nullopt, true};
}

InstanceLocks acquire_instance_locks(std::string_view level, std::string_view release) {
  InstanceLocks locks{acquire_single_instance(level), {}};
  // The release lock is tried only when the level lock is held.
  if (!locks.level.holds()) return locks;
  locks.release = acquire_single_instance(release);
  // Resetting the optional closes the level's mutex handle, so a refused run holds neither lock.
  if (!locks.release.holds()) locks.level.handle.reset();
  return locks;
}

}  // namespace installer
