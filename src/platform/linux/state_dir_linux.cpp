/*
 * Gives the Platform directory under the machine root, and a requested subdirectory of it that is
 * created with its parents first.
 */
#include "platform/linux/state_dir.hpp"

#include "platform/fs.hpp"
#include "platform/machine.hpp"

namespace installer::platform::detail {

Path platform_state_root() { return machine_root() / "Platform"; }

Expected<Path, OsError> platform_state_dir(const Path& relative) {
  Path dir = platform_state_root() / relative;
  if (auto r = platform::create_directories(dir); !r) return fail(r.error());
  return dir;
}

}  // namespace installer::platform::detail
