/*
 * Resolves and sets the machine root folder through the environment, with one mutex ordering these
 * two calls.
 */
#include <cstdlib>
#include <mutex>

#include "platform/machine.hpp"

namespace installer::platform {

namespace {
std::mutex g_mutex;
}

Path machine_root() {
  std::lock_guard lock(g_mutex);
  if (const char* root = std::getenv(std::string(kMachineRootVariable).c_str()); root && *root) {
    return Path(root);
  }
  // Empty values count as unset: with neither variable set, HOME=/home/u gives
  // /home/u/.local/share/pellora-installer/machine.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return Path(data) / "pellora-installer" / "machine";
  }
  const char* home = std::getenv("HOME");
  return Path(home && *home ? home : "/tmp") / ".local" / "share" / "pellora-installer" / "machine";
}

void set_machine_root(const Path& root) {
  std::lock_guard lock(g_mutex);
  ::setenv(std::string(kMachineRootVariable).c_str(), root.c_str(), 1);
}

}  // namespace installer::platform
