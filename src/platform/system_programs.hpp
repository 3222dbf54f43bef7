// The stand-ins for the system programs that the installer starts by name
// (msiexec.exe, icacls.exe, taskkill, cmd): programs of this project that do
// here what Windows's programs do, installed into the machine root's system
// folder <root>/Windows/System32, and what they need of the machine.
//
// Fault injection (platform/faults.hpp):
//   system_programs.provision   provision_system_programs (code: errno)
//   system_programs.end_process end_process_by_id (code: Win32 error)
//   access.grant                record_access_grant (code: Win32 error)
//   access.list                 access_grants (code: Win32 error)
// The stand-in programs themselves ask, and exit with the injected code:
//   msiexec.install, msiexec.uninstall, icacls.grant, taskkill.end, cmd.assoc
// (set them for a started program through INSTALLER_FAULTS). A fault of 3010
// or 1641 on msiexec.install installs and then reports that code, as a
// package that asks for a restart does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace installer::platform {

inline constexpr std::array<std::string_view, 4> kSystemProgramNames = {"msiexec.exe", "icacls.exe",
                                                                        "taskkill", "cmd"};

// The environment variable naming the directory that holds the built
// stand-ins; the build's own directory when it is not set.
inline constexpr std::string_view kStandinDirVariable = "INSTALLER_STANDIN_DIR";

// <root>/Windows/System32.
Path system_folder(const Path& root);

// Installs the stand-ins into the machine root's system folder (created when
// missing), together with the Windows temporary folder <root>/Windows/Temp.
// A program already there is kept unless `replace` is set, so a test can plant
// a scripted one.
Expected<void, OsError> provision_system_programs(const Path& root, bool replace = false);

// Ends a process by id: at once when forced, otherwise by asking it to end.
// ERROR_INVALID_PARAMETER (87) when there is no such process,
// ERROR_ACCESS_DENIED (5) when it may not be ended.
Expected<void, std::uint32_t> end_process_by_id(std::uint32_t pid, bool force);

// An access right granted on a file (what icacls.exe /grant leaves).
struct AccessGrant {
  std::string path;     // the file's absolute path
  std::string trustee;  // as given, e.g. "*S-1-5-32-545"
  std::string rights;   // as given, e.g. "(D,GW,GR,GE)"
  bool operator==(const AccessGrant&) const = default;
};

// Records a grant in the machine root's store. Fails with a Win32 error.
Expected<void, std::uint32_t> record_access_grant(const AccessGrant& grant);
// Every grant, in the order they were made, whose file is still there: a grant
// belongs to the file it was made on (device and inode), so it goes with that
// file, as an access-control entry does on Windows.
Expected<std::vector<AccessGrant>, std::uint32_t> access_grants();

}  // namespace installer::platform
