/*
 * Finds the running processes that hold a set of files through Windows Restart Manager sessions,
 * and shuts them down, restarts them or ends them by force. start_rm_session opens a session, and
 * register_and_list registers the files and fills the session's process list and reboot reasons.
 * The shutdown, restart and terminate calls act only on that stored list. RestartManagerSession
 * owns the system session: started_ marks that it must be ended, a move hands that duty over, and
 * the destructor ends it. check_locking_processes adds one case: a preview-handler host among the
 * holders is killed, and a fresh session is listed without the runtime libraries.
 */
#include "processes.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf16.hpp"
#include "platform/pause.hpp"
#include "platform/process.hpp"
#include "platform/restart_manager.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::processes";

// Listing attempts: the first usually learns the size, the second fills.
constexpr int kListAttempts = 3;
// The pause after each forced end, so the system can let go of the files.
constexpr std::chrono::seconds kTerminatePause{3};

// The libraries that the preview-handler host has loaded from the installation;
// they are left out when the files are listed again after killing it.
constexpr std::array<std::string_view, 5> kRuntimeFiles = {
    "vcruntime140_1.dll", "msvcp140.dll", "qdshellext.dll", "vcruntime140.dll", "qds_packing.dll"};

// Both the application name the Restart Manager reports and the executable name are accepted.
bool is_preview_host(std::string_view name) {
  return name == "Preview Handler Surrogate Host" || name == "prevhost.exe";
}

bool is_explorer(std::string_view name) {
  return name == "explorer.exe" || name == "Windows Explorer";
}

// Restart Manager calls return Win32 codes; they are stored as HRESULTs so they format like other
// Windows errors.
Error rm_error(std::uint32_t code, std::string message) {
  return Error::RestartManager{hresult_from_win32(code), std::move(message)};
}

std::string rm_error_text(std::uint32_t code) { return windows_error_text(hresult_from_win32(code)); }

std::vector<std::string> path_texts(const std::vector<Path>& files) {
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const Path& f : files) texts.push_back(path_text_lossy(f));
  return texts;
}

// The match is exact and case-sensitive. "C:\app\msvcp140.dll" is dropped, while "MSVCP140.DLL" or
// "msvcp140.dll.bak" is kept.
bool last_component_is_runtime_file(const Path& file) {
  // Windows names may use either separator; the last component is what counts.
  const std::string& text = file.native();
  const auto cut = text.find_last_of("/\\");
  const std::string_view last =
      cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);
  return std::find(kRuntimeFiles.begin(), kRuntimeFiles.end(), last) != kRuntimeFiles.end();
}

}  // namespace

LockingProcess locking_process_from(const platform::RmProcessInfo& info) {
  // The whole array counts, not only what comes before its first NUL.
  std::string name =
      utf8_from_utf16_lossy(std::u16string_view(info.app_name.data(), info.app_name.size()));
  // The name comes from a fixed-size array padded with NULs; decoding it whole and erasing every
  // NUL leaves the bare name.
  std::erase(name, '\0');
  return LockingProcess{info.process_id, std::move(name), info.process_start_time};
}

std::string locking_process_debug(const LockingProcess& process) {
  return fmt::format("({}, {})", process.id, debug_quote(process.name));
}

std::string locking_processes_debug(std::span<const LockingProcess> processes) {
  std::string out = "[";
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i > 0) out += ", ";
    out += locking_process_debug(processes[i]);
  }
  return out + "]";
}

RestartManagerSession::RestartManagerSession(std::vector<Path> session_files)
    : files(std::move(session_files)) {}

RestartManagerSession::~RestartManagerSession() { end(); }

// The moved-from session gives up started_, so only the new owner ends the system session; its
// handle is copied but no longer acted on.
RestartManagerSession::RestartManagerSession(RestartManagerSession&& other) noexcept
    : files(std::move(other.files)),
      processes(std::move(other.processes)),
      session_handle(other.session_handle),
      reboot_reasons(other.reboot_reasons),
      started_(std::exchange(other.started_, false)) {}

RestartManagerSession& RestartManagerSession::operator=(RestartManagerSession&& other) noexcept {
  if (this != &other) {
    // The current session is ended before the other's handle overwrites its own, which would
    // otherwise leave it open.
    end();
    files = std::move(other.files);
    processes = std::move(other.processes);
    session_handle = other.session_handle;
    reboot_reasons = other.reboot_reasons;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

void RestartManagerSession::end() {
  // started_ is cleared before the call, so a failed end is not retried by a later end or by the
  // destructor.
  if (!started_) return;
  started_ = false;
  LOG_INFO(kTarget, "Closing RestartManager session");
  if (const std::uint32_t rc = platform::rm_end_session(session_handle); rc != 0) {
    LOG_ERROR(kTarget, "Could not end RM session: {}", rm_error_text(rc));
  } else {
    LOG_INFO(kTarget, "RestartManager session closed");
  }
}

// The session is moved into the parameter and ended here; its destructor then finds it already
// ended.
void end_rm_session(RestartManagerSession session) { session.end(); }

Result<RestartManagerSession> start_rm_session(std::vector<Path> files) {
  RestartManagerSession session(std::move(files));
  LOG_INFO(kTarget, "starting RestartManager session");
  // The key buffer has one extra element for the terminating NUL; the key itself is not kept.
  std::array<char16_t, platform::kRmSessionKeyLength + 1> key{};
  if (const std::uint32_t rc = platform::rm_start_session(session.session_handle, 0, key); rc != 0) {
    return fail(rm_error(rc, "Could not start session"));
  }
  // Set only after the system session has opened, so the destructor of a failed start never tries
  // to end a session that does not exist.
  session.started_ = true;
  return session;
}

Result<void> register_and_list(RestartManagerSession& session) {
  const std::vector<std::string> texts = path_texts(session.files);
  LOG_INFO(kTarget, "Register executables {} to RestartManager", debug_list(texts));
  if (const std::uint32_t rc = platform::rm_register_resources(session.session_handle, texts);
      rc != 0) {
    return fail(rm_error(rc, "Could not register resources"));
  }
  LOG_INFO(kTarget, "Checking RestartManager processes");

  std::uint32_t needed = 0;
  std::uint32_t count = 0;
  std::uint32_t reboot_reasons = 0;
  std::vector<platform::RmProcessInfo> buffer;
  bool listed = false;
  // The first call passes an empty buffer. When processes hold the files, it fails with
  // ERROR_MORE_DATA and reports the needed count, and the buffer is then sized to that count. If
  // the holders change between calls, the next attempt may again report more data, so three
  // attempts allow for one change. Any other error ends the call at once.
  for (int attempt = 0; attempt < kListAttempts && !listed; ++attempt) {
    LOG_INFO(kTarget, "RMList attempt: {}", attempt);
    const std::uint32_t rc =
        platform::rm_get_list(session.session_handle, needed, count, buffer, reboot_reasons);
    LOG_INFO(kTarget, "Checking RM list result");
    if (rc == 0) {
      LOG_INFO(kTarget, "RM List successful");
      listed = true;
      break;
    }
    LOG_ERROR(kTarget, "RM List returned error: {}", rm_error_text(rc));
    if (rc != platform::win32::kErrorMoreData) return fail(rm_error(rc, "Could not get list"));
    buffer.assign(needed, platform::RmProcessInfo{});
    count = needed;
  }
  // The holders kept changing under every attempt: no list was filled, and an
  // empty one would tell the caller that nothing holds the files.
  if (!listed) return fail(rm_error(platform::win32::kErrorMoreData, "Could not get list"));
  LOG_INFO(kTarget, "Finished getting RM list");

  std::vector<LockingProcess> processes;
  // The list is read only up to the smaller of the count the call reported and the buffer's own
  // size.
  const std::size_t filled = std::min<std::size_t>(count, buffer.size());
  processes.reserve(filled);
  for (std::size_t i = 0; i < filled; ++i) processes.push_back(locking_process_from(buffer[i]));
  session.processes = std::move(processes);
  session.reboot_reasons = reboot_reasons;
  if (!session.processes.empty()) {
    LOG_INFO(kTarget, "Running process(es): {}", locking_processes_debug(session.processes));
  }
  return {};
}

Result<RestartManagerSession> check_locking_processes(std::vector<Path> files) {
  {
    // The first session lives only in this block, so it ends before the second one starts;
    // returning it from inside the block moves it out instead.
    RestartManagerSession first = TRY(start_rm_session(files));
    TRY(register_and_list(first));
    const bool has_preview_host =
        std::any_of(first.processes.begin(), first.processes.end(),
                    [](const LockingProcess& p) { return is_preview_host(p.name); });
    if (!has_preview_host) return first;
    for (const LockingProcess& p : first.processes) {
      if (!is_preview_host(p.name)) continue;
      // A failed kill is only logged; the second listing shows whether the host still holds the
      // files.
      if (auto killed = kill_process(p.name, p.id, p.start_time); !killed) {
        LOG_ERROR(kTarget, "Could not kill process {}: {}", p.name, fmt_error(killed.error()));
      }
    }
  }  // the first session ends here
  // The second session covers the caller's files minus the runtime libraries, the rest in their
  // order.
  RestartManagerSession second =
      TRY(start_rm_session(drop_runtime_files_from_lock_list(std::move(files))));
  TRY(register_and_list(second));
  return second;
}

std::vector<Path> drop_runtime_files_from_lock_list(std::vector<Path> files) {
  std::erase_if(files, last_component_is_runtime_file);
  return files;
}

Result<void> shutdown_locking_processes(const RestartManagerSession& session) {
  // Explorer among the holders is refused before anything is shut down, even when reboot reasons
  // were listed.
  if (std::any_of(session.processes.begin(), session.processes.end(),
                  [](const LockingProcess& p) { return is_explorer(p.name); })) {
    return fail(Error::WindowsExplorer{});
  }
  LOG_INFO(kTarget, "Reboot reason {}", static_cast<std::int32_t>(session.reboot_reasons));
  // Nothing is shut down when no process was listed or when the listing reported reboot reasons,
  // and the call still succeeds.
  if (session.processes.empty() || session.reboot_reasons != 0) return {};
  LOG_INFO(kTarget, "RestartManager shutting down process(es)");
  if (const std::uint32_t rc = platform::rm_shutdown(session.session_handle, 0); rc != 0) {
    return fail(rm_error(rc, "Could not shutdown process(es): " + rm_error_text(rc)));
  }
  return {};
}

Result<void> restart_processes(const RestartManagerSession& session) {
  // The same condition as in shutdown_locking_processes, so nothing is restarted that that call
  // would not have shut down.
  if (session.processes.empty() || session.reboot_reasons != 0) return {};
  LOG_INFO(kTarget, "RestartManager restarting process(es)");
  if (const std::uint32_t rc = platform::rm_restart(session.session_handle, 0); rc != 0) {
    return fail(rm_error(rc, "Could not restart process(es): " + rm_error_text(rc)));
  }
  return {};
}

Result<void> kill_process(std::string_view name, std::uint32_t id, std::uint64_t start_time) {
  LOG_INFO(kTarget, "Killing process {} with pid {}", name, id);
  // The id may have gone to another process since the listing: that one is left alone.
  if (platform::process_start_time(id) != start_time) {
    LOG_INFO(kTarget, "Process {} with pid {} has already ended", name, id);
    return {};
  }
  platform::ProcessOptions options;
  // taskkill from the system folder with /F ends the process by force. A failure to start it
  // becomes Error::Io, and a nonzero exit code becomes an UnexpectedReturnCode error.
  options.program = platform::system_program("taskkill");
  options.arguments = {"/PID", std::to_string(id), "/F"};
  options.no_window = true;
  const platform::ProcessOutput run = TRY(platform::run_process(options), Error::Io);
  if (run.exit_code != 0) return fail(Error::UnexpectedReturnCode{"taskkill", run.exit_code});
  LOG_INFO(kTarget, "{} process killed", name);
  return {};
}

Result<void> terminate_processes(const RestartManagerSession& session) {
  if (session.processes.empty()) return {};
  bool any_failed = false;
  // Every process is tried even after a failure, and the pause follows each attempt, failed or
  // not, so three holders take at least nine seconds.
  for (const LockingProcess& p : session.processes) {
    if (auto killed = kill_process(p.name, p.id, p.start_time); !killed) {
      LOG_ERROR(kTarget, "Could not terminate process {}: {}", p.name, fmt_error(killed.error()));
      any_failed = true;
    }
    platform::pause_thread(kTerminatePause);
  }
  // The individual errors are only in the log; the caller gets one RestartManager error with code
  // -1.
  if (any_failed) return fail(Error::RestartManager{-1, "Encountered error in terminating process(es)"});
  return {};
}

Result<std::vector<std::string>> list_locking_processes(std::span<const std::string> names,
                                                        const Path& directory) {
  std::vector<Path> files;
  files.reserve(names.size());
  // Names are joined onto the directory as given; the session ends when this function returns.
  for (const std::string& name : names) files.push_back(join_name(directory, name));
  RestartManagerSession session = TRY(start_rm_session(std::move(files)));
  TRY(register_and_list(session));
  std::vector<std::string> result;
  result.reserve(session.processes.size());
  for (const LockingProcess& p : session.processes) result.push_back(p.name);
  // Several holders can share a name, so the names are sorted and duplicates dropped: ["b.exe",
  // "a.exe", "b.exe"] gives ["a.exe", "b.exe"].
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

}  // namespace installer
