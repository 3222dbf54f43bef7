// The running programs that hold an installation's files: Restart Manager
// sessions that list them, shut them down and start them again, and the forced
// end of a process with the system's taskkill program.
//
// The runs follow one order: check_locking_processes over the files,
// shutdown_locking_processes, their own deletions, restart_processes, then the
// session goes (which ends it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "platform/restart_manager.hpp"

namespace installer {

// A process that holds one of a session's files.
struct LockingProcess {
  std::uint32_t id = 0;
  std::string name;  // the application name as the Restart Manager reports it
  // When the process started, as listed; a forced end compares it first, so a
  // process id that a later process took over is never ended. Not part of the
  // debug form.
  std::uint64_t start_time = 0;

  bool operator==(const LockingProcess&) const = default;
};

// The process of one listing entry: its id, its start time, and the whole
// name array as text (unpaired surrogates replaced, every NUL removed).
LockingProcess locking_process_from(const platform::RmProcessInfo& info);

// (4711, "holder.exe")
std::string locking_process_debug(const LockingProcess& process);
// [(4711, "a.exe"), (12, "b.exe")]
std::string locking_processes_debug(std::span<const LockingProcess> processes);

// A Restart Manager session over some files. It has one owner: it moves and is
// never copied. Releasing a started session ends it.
class RestartManagerSession {
 public:
  explicit RestartManagerSession(std::vector<Path> session_files);
  ~RestartManagerSession();
  RestartManagerSession(RestartManagerSession&& other) noexcept;
  RestartManagerSession& operator=(RestartManagerSession&& other) noexcept;
  RestartManagerSession(const RestartManagerSession&) = delete;
  RestartManagerSession& operator=(const RestartManagerSession&) = delete;

  std::vector<Path> files;                 // registered with the session
  std::vector<LockingProcess> processes;   // the last successful listing
  std::uint32_t session_handle = 0;        // 0 until the session is started
  std::uint32_t reboot_reasons = 0;        // of the last listing

 private:
  friend Result<RestartManagerSession> start_rm_session(std::vector<Path> files);
  friend void end_rm_session(RestartManagerSession session);
  void end();
  bool started_ = false;
};

// Starts a session over the files.
Result<RestartManagerSession> start_rm_session(std::vector<Path> files);

// Registers the session's files and lists the processes that hold them; on
// success `processes` and `reboot_reasons` hold the new listing.
Result<void> register_and_list(RestartManagerSession& session);

// A listed session over the files. A preview-handler host among the holders is
// killed and the files are listed again in a new session, without the runtime
// libraries.
Result<RestartManagerSession> check_locking_processes(std::vector<Path> files);

// The Restart Manager's own shutdown of the listed processes: WindowsExplorer
// when Explorer is among them; nothing when none is listed or a reboot is needed.
Result<void> shutdown_locking_processes(const RestartManagerSession& session);

// Starts again what shutdown_locking_processes ended.
Result<void> restart_processes(const RestartManagerSession& session);

// Ends every listed process by force, pausing 3 seconds after each.
Result<void> terminate_processes(const RestartManagerSession& session);

// Ends one process by force with taskkill, unless the process with that id is
// no longer the one that started at `start_time` (then nothing is done).
Result<void> kill_process(std::string_view name, std::uint32_t id, std::uint64_t start_time);

// The sorted names, each once, of the processes that hold any of the names
// joined onto the directory.
Result<std::vector<std::string>> list_locking_processes(std::span<const std::string> names,
                                                        const Path& directory);

// The files without the runtime libraries, the shell extension and the packing
// library (whole last components, compared exactly); the others keep their order.
std::vector<Path> drop_runtime_files_from_lock_list(std::vector<Path> files);

// Ends a session now (as releasing it does).
void end_rm_session(RestartManagerSession session);

}  // namespace installer
