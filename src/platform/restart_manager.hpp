// Restart Manager: sessions that register files, find the processes that hold
// them, shut those processes down and start them again. The calls and their
// return codes are those of the Windows Restart Manager (RmStartSession, ...):
// 0 (ERROR_SUCCESS) or a Win32 error number.
//
// Holders are found for real through /proc, among the processes of this user
// (never this process itself): a process holds a registered file when it runs
// it (/proc/PID/exe), has it mapped (/proc/PID/maps) or has it open
// (/proc/PID/fd). Files are compared by identity (device and inode), so any
// name of a file finds it. A registered name stands for the regular file at
// that name, reached one folder at a time without following a link: a name
// that does not exist, that a link lies on the way to, or that is a link,
// folder, device, FIFO or socket, is held by nobody (the callers name the files
// of an installation below its folder with the links above it resolved). The
// list is taken afresh on every call of rm_get_list and rm_shutdown.
//
// Shutdown asks each holder to end (SIGTERM), waits for them up to a bounded
// time, and reports ERROR_FAIL_SHUTDOWN (351) when any survives; the survivors
// keep holding their files, so the next listing shows them with the status
// kRmStatusErrorOnStop. Restart starts what the session shut down again with
// its program, arguments, working directory and environment as they were.
//
// Fault injection (platform/faults.hpp), codes are Win32 error numbers that the
// call then returns without acting:
//   "restart_manager.start_session", "restart_manager.register_resources",
//   "restart_manager.get_list", "restart_manager.shutdown",
//   "restart_manager.restart", "restart_manager.end_session"
// and one that changes an answer instead of failing the call:
//   "restart_manager.reboot_reasons"  rm_get_list reports the code as its reboot
//                                     reasons (RM_REBOOT_REASON bits) and lists as usual
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace installer::platform {

inline constexpr std::size_t kRmMaxAppName = 255;      // CCH_RM_MAX_APP_NAME
inline constexpr std::size_t kRmSessionKeyLength = 32;  // CCH_RM_SESSION_KEY

// RM_APP_TYPE
inline constexpr std::uint32_t kRmUnknownApp = 0;
// RM_APP_STATUS bits
inline constexpr std::uint32_t kRmStatusRunning = 0x1;
inline constexpr std::uint32_t kRmStatusErrorOnStop = 0x10;
// RM_REBOOT_REASON
inline constexpr std::uint32_t kRmRebootReasonNone = 0;
inline constexpr std::uint32_t kRmRebootReasonPermissionDenied = 0x1;
inline constexpr std::uint32_t kRmRebootReasonSessionMismatch = 0x2;
inline constexpr std::uint32_t kRmRebootReasonCriticalProcess = 0x4;
inline constexpr std::uint32_t kRmRebootReasonCriticalService = 0x8;
inline constexpr std::uint32_t kRmRebootReasonDetectedSelf = 0x10;

// One entry of a listing (RM_PROCESS_INFO).
struct RmProcessInfo {
  std::uint32_t process_id = 0;          // Process.dwProcessId
  std::uint64_t process_start_time = 0;  // Process.ProcessStartTime, as a FILETIME value
  // strAppName: the program's file name as UTF-16, NUL-terminated when shorter
  // than the array.
  std::array<char16_t, kRmMaxAppName + 1> app_name{};
  std::uint32_t application_type = kRmUnknownApp;
  std::uint32_t app_status = kRmStatusRunning;
  bool restartable = true;
};

// RmStartSession: a new session; its key (32 hexadecimal digits and a NUL) is
// written to session_key. flags must be 0 (ERROR_INVALID_PARAMETER otherwise).
std::uint32_t rm_start_session(std::uint32_t& session_handle, std::uint32_t flags,
                               std::span<char16_t, kRmSessionKeyLength + 1> session_key);

// RmRegisterResources with files only: adds the files (UTF-8 path texts) to the
// session's resources. ERROR_INVALID_HANDLE for an unknown session.
std::uint32_t rm_register_resources(std::uint32_t session_handle,
                                    std::span<const std::string> files);

// RmGetList: the processes holding the session's files. `count` is the number
// of entries that `buffer` offers on entry (at most buffer.size()) and the
// number filled on return. When the holders do not fit, `needed` is their number
// and the result is ERROR_MORE_DATA (234) with nothing filled (count 0); on success
// `needed` and `count` are both their number. A count larger than the buffer is
// ERROR_INVALID_PARAMETER. `reboot_reasons` is set on success and with
// ERROR_MORE_DATA: kRmRebootReasonNone, as every holder found here can be asked
// to end, unless the "restart_manager.reboot_reasons" fault sets other bits.
std::uint32_t rm_get_list(std::uint32_t session_handle, std::uint32_t& needed,
                          std::uint32_t& count, std::span<RmProcessInfo> buffer,
                          std::uint32_t& reboot_reasons);

// RmShutdown without forcing (flags 0) and without progress callback: asks the
// current holders to end and waits for them. ERROR_FAIL_SHUTDOWN when some still
// run after the wait; ERROR_INVALID_PARAMETER for flags other than 0.
std::uint32_t rm_shutdown(std::uint32_t session_handle, std::uint32_t flags);

// RmRestart: starts again what rm_shutdown of this session ended.
// ERROR_REQUEST_OUT_OF_SEQUENCE (776) before a shutdown; ERROR_FAIL_RESTART
// (352) when some could not be started.
std::uint32_t rm_restart(std::uint32_t session_handle, std::uint32_t flags);

// RmEndSession. ERROR_INVALID_HANDLE for an unknown or ended session.
std::uint32_t rm_end_session(std::uint32_t session_handle);

// How long rm_shutdown waits for holders to end (10 seconds unless set; tests
// shorten it).
void set_rm_shutdown_timeout(std::chrono::milliseconds timeout);

// The start time of the process with this id, as RmProcessInfo::process_start_time
// gives it (GetProcessTimes); nothing when no such process runs. A caller that
// listed a process compares it before acting on the id, so that an id taken
// over by a later process is never acted on.
std::optional<std::uint64_t> process_start_time(std::uint32_t process_id);

}  // namespace installer::platform
