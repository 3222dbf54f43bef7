/*
 * Finds which running programs hold an installation's files and can end them by force. The list
 * from installation_lock_files feeds check_locking_processes, and each caller reads the resulting
 * Restart Manager session and then ends it with end_rm_session within the same call.
 * force_close_applications terminates the holders, sparing the file manager, then runs a fresh
 * installation_locking_processes check, so its result shows what is still running afterwards.
 */
#include "locking_processes.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "directories_utils.hpp"
#include "payload.hpp"

namespace installer {

bool is_file_manager(std::string_view name) { return name == "Windows Explorer" || name == "explorer.exe"; }

std::vector<Path> installation_lock_files(const InstallConfig& installed, const InstallConfig* next) {
  std::vector<Path> files = installed_binary_paths(installed);
  // Without a new configuration the binary list is returned as built: not sorted, not deduplicated
  // and without the configuration file.
  if (next == nullptr) return files;
  const std::vector<Path> more = installed_binary_paths(*next);
  files.insert(files.end(), more.begin(), more.end());
  // Path order compares component by component.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // Appended after the sort, so it stays last whatever its path compares to.
  files.push_back(join_name(resolved_base(installed.install_dir), kInstallConfigFileName));
  return files;
}

Result<RestartManagerSession> installation_file_list(const InstallConfig& installed, const InstallConfig* next) {
  return check_locking_processes(installation_lock_files(installed, next));
}

LockCheck installation_locking_processes(const InstallConfig& installed, const InstallConfig* next) {
  LockCheck lock;
  auto session = installation_file_list(installed, next);
  if (!session) {
    // The installation counts as free; the page goes on.
    LOG_WARN(kLockCheckTarget, "Could not check running processes: {}", fmt_error(session.error()));
  } else {
    for (const LockingProcess& p : session->processes) lock.processes.push_back(p.name);
    std::sort(lock.processes.begin(), lock.processes.end());
    lock.processes.erase(std::unique(lock.processes.begin(), lock.processes.end()), lock.processes.end());
    // The names are copied out before the session is moved into end_rm_session.
    end_rm_session(std::move(*session));
  }
  // After a failed check the list is empty, so this is false.
  lock.explorer_found = std::any_of(lock.processes.begin(), lock.processes.end(), is_file_manager);
  return lock;
}

LockCheck force_close_applications(bool auto_close, const InstallConfig& installed, const InstallConfig* next) {
  bool close_failed = false;
  if (auto_close) {
    LOG_INFO(kLockCheckTarget, "Forcing application shutdown");
    auto session = installation_file_list(installed, next);
    if (!session) {
      LOG_ERROR(kLockCheckTarget, "Could not get running process restart manager: {}", fmt_error(session.error()));
      close_failed = true;
    } else {
      // Ending the file manager would take the user's desktop with it.
      std::erase_if(session->processes, [](const LockingProcess& p) {
        if (!is_file_manager(p.name)) return false;
        LOG_WARN(kLockCheckTarget, "Not terminating {}", p.name);
        return true;
      });
      // Only the remaining holders are terminated; a failure is logged and recorded, and the
      // session is still ended below.
      if (auto ended = terminate_processes(*session); !ended) {
        LOG_ERROR(kLockCheckTarget, "Could not force shut down: {}", fmt_error(ended.error()));
        close_failed = true;
      }
      end_rm_session(std::move(*session));
    }
  }
  // Runs with auto_close false too, giving a plain check with close_failed left false.
  LockCheck lock = installation_locking_processes(installed, next);
  lock.auto_close = auto_close;
  lock.close_failed = close_failed;
  return lock;
}

}  // namespace installer
