/*
 * Reports a parent console as attached when standard output or standard error is an open
 * descriptor.
 */
#include <fcntl.h>

#include "platform/console.hpp"
#include "platform/faults.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

std::uint32_t attach_parent_console() {
  if (auto code = faults::take("console.attach")) return static_cast<std::uint32_t>(*code);
  // F_GETFD fails only on a descriptor that is not open.
  if (::fcntl(1, F_GETFD) >= 0 || ::fcntl(2, F_GETFD) >= 0) return win32::kErrorSuccess;
  return win32::kErrorInvalidHandle;
}

}  // namespace installer::platform
