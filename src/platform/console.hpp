// The console of the process that started this one.
//
// Fault injection (platform/faults.hpp): "console.attach" with a Win32 error
// number that attach_parent_console then returns.
#pragma once

#include <cstdint>

namespace installer::platform {

// AttachConsole(ATTACH_PARENT_PROCESS). A program here always writes to the
// streams its starter gave it, so this succeeds (0) when standard output or
// standard error is open, and fails with ERROR_INVALID_HANDLE when neither is.
std::uint32_t attach_parent_console();

}  // namespace installer::platform
