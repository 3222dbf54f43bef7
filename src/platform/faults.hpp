// Fault injection: every operation of the platform layer asks here before it
// acts, so a test can make any of them fail with a chosen code and exercise the
// error paths and rollbacks above it for real.
//
// Operations are named "<facility>.<operation>", e.g. "registry.create_key",
// "fs.create_file", "process.spawn". Faults set in the environment variable
// INSTALLER_FAULTS ("name=code[,name=code...]") apply to every call in the
// processes that see it, so the stand-in programs can be made to fail too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>

#include "platform/os_error.hpp"

namespace installer::platform::faults {

inline constexpr std::string_view kFaultsVariable = "INSTALLER_FAULTS";

// Makes the next `count` calls of `operation` fail with `code` (every call when
// count < 0), after letting the first `skip` calls pass: so a test can fail
// the third of three known-folder look-ups, or one hive of two, alone.
void inject(std::string operation, std::int32_t code, int count = -1, int skip = 0);
void clear();

// Called by an operation before it acts: the code to fail with, if a fault is set.
std::optional<std::int32_t> take(std::string_view operation);

// Records the name of every operation that asks for a fault, in the order of
// asking, from every thread, while an object lives: a clean run's record says
// which calls a test can then fail one by one (the name, and how many calls of
// that name to let pass first). Recordings do not nest.
class CallRecording {
 public:
  CallRecording();
  ~CallRecording();
  CallRecording(const CallRecording&) = delete;
  CallRecording& operator=(const CallRecording&) = delete;

  // The names asked so far.
  std::vector<std::string> calls() const;
};
// The same, as the operation's own error type: a code type (a Win32 error, an
// HRESULT) takes the code as it is; an OsError is made from it as a system
// error number.
template <class E>
std::optional<E> take_as(std::string_view operation) {
  const auto code = take(operation);
  if (!code) return std::nullopt;
  if constexpr (std::is_same_v<E, OsError>) {
    return os_error_from_code(*code);
  } else {
    return static_cast<E>(*code);
  }
}

// Sets a fault for the life of a scope.
class ScopedFault {
 public:
  ScopedFault(std::string operation, std::int32_t code, int count = -1, int skip = 0);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  std::string operation_;
};

}  // namespace installer::platform::faults
