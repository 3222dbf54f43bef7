// Where the stand-ins of this build keep their own state in the machine root.
// Private to the platform layer's implementation.
#pragma once

#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace installer::platform::detail {

// <machine root>/Platform
Path platform_state_root();

// <machine root>/Platform/<relative>, created with its parents.
Expected<Path, OsError> platform_state_dir(const Path& relative);

}  // namespace installer::platform::detail
