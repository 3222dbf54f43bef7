#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf16.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/restart_manager.hpp"
#include "platform/unique_fd.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

namespace {

constexpr const char* kTarget = "installer::platform::restart_manager";

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// A process as the session saw it: its id and start time name it uniquely.
struct ProcessKey {
  pid_t pid;
  std::uint64_t start_time;
  bool operator<(const ProcessKey& o) const {
    return pid != o.pid ? pid < o.pid : start_time < o.start_time;
  }
};

// What it takes to start an ended process again.
struct RestartInfo {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> working_directory;
  std::vector<std::pair<std::string, std::string>> environment;
};

struct Session {
  std::mutex mutex;
  std::vector<std::string> files;
  bool shut_down = false;
  std::vector<RestartInfo> stopped;
  std::set<ProcessKey> survivors;
};

struct Sessions {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Session>> open;
  std::uint32_t next = 1;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

std::atomic<std::int64_t> g_shutdown_timeout_ms{10000};

std::shared_ptr<Session> find_session(std::uint32_t handle) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.open.find(handle);
  return it == s.open.end() ? nullptr : it->second;
}

// The fault a test has set for an operation, if any.
constexpr auto injected = faults::take_as<std::uint32_t>;

// The identity of what a name of the process table (/proc/PID/exe, an entry
// of /proc/PID/fd) stands for: the file the process runs or has open.
std::optional<FileId> file_id(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The identity of the regular file that stands at a name, reached from the
// root (or the working folder, for a relative name) one folder at a time
// without following a link. A link anywhere on the way, or a folder, device,
// FIFO or socket at the name, is not the file the name gives: nothing. So a
// link planted at a registered name never makes the program it points at a
// holder. The callers register the files of an installation below its folder
// with the links above it already resolved (the removal's rule), so only the
// links below that folder are refused here.
std::optional<FileId> regular_file_id(std::string_view path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  UniqueFd dir(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name(path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                : slash - start));
    if (slash == std::string_view::npos) {
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
      }
      return FileId{st.st_dev, st.st_ino};
    }
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::nullopt;
    dir = std::move(next);
  }
}

// Reads a file of the process table. The system's own look at its processes:
// no fault can be set on it and it is not one of the caller's calls, so a run
// makes the same calls however many processes the machine has.
std::optional<std::string> read_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The target of /proc/PID/exe without the mark of a file that was replaced.
std::optional<std::string> executable_of(pid_t pid) {
  auto exe = read_link(fmt::format("/proc/{}/exe", pid));
  if (!exe) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe->size() > kDeleted.size() &&
      std::string_view(*exe).substr(exe->size() - kDeleted.size()) == kDeleted) {
    exe->resize(exe->size() - kDeleted.size());
  }
  return exe;
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::uint64_t boot_time_seconds() {
  static const std::uint64_t btime = [] {
    auto stat = read_text("/proc/stat");
    if (!stat) return std::uint64_t{0};
    const auto pos = stat->find("\nbtime ");
    if (pos == std::string::npos) return std::uint64_t{0};
    return static_cast<std::uint64_t>(std::strtoull(stat->c_str() + pos + 7, nullptr, 10));
  }();
  return btime;
}

// The process's start as a FILETIME value (100 ns units since 1601), from its
// start in clock ticks after boot; nothing when the process is gone.
std::optional<std::uint64_t> start_time_of(pid_t pid) {
  auto stat = read_text(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields after the name: state is field 3, starttime field 22.
  const char* p = stat->c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) return std::nullopt;
  }
  const std::uint64_t ticks = std::strtoull(p, nullptr, 10);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  const std::uint64_t hz = per_second > 0 ? static_cast<std::uint64_t>(per_second) : 100;
  constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ull;
  return kUnixEpochAsFiletime + boot_time_seconds() * 10000000ull + ticks * 10000000ull / hz;
}

bool ended(pid_t pid) {
  auto stat = read_text(fmt::format("/proc/{}/stat", pid));
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() &&
         ((*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X');
}

// The parent of a process; nothing when it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  auto stat = read_text(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 >= stat->size()) return std::nullopt;
  // After the name: the state, then the parent's id.
  return static_cast<pid_t>(std::strtol(stat->c_str() + close + 4, nullptr, 10));
}

// This process, the processes that started it up to the first process, and
// process 1: none of them is ever listed as a holder or sent a signal (ending
// the shell that started the installer, or the system's first process, is
// never what freeing a file means).
std::set<pid_t> protected_processes() {
  std::set<pid_t> kept = {1, ::getpid()};
  for (pid_t pid = ::getppid(); pid > 1 && kept.insert(pid).second;) {
    auto parent = parent_of(pid);
    if (!parent) break;
    pid = *parent;
  }
  return kept;
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

void encode_app_name(std::string_view utf8, RmProcessInfo& info) {
  const std::u16string units = utf16_from_utf8(utf8_lossy(utf8));
  std::size_t n = std::min(units.size(), kRmMaxAppName);
  // Never cut a surrogate pair in two.
  if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] < 0xDC00) --n;
  info.app_name.fill(u'\0');
  std::copy_n(units.begin(), n, info.app_name.begin());
}

std::string app_name_of(pid_t pid) {
  if (auto exe = executable_of(pid)) {
    const auto slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  auto comm = read_text(fmt::format("/proc/{}/comm", pid)).value_or("");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Whether the process maps one of the files: by the device and inode that the
// map shows, or by the identity of the mapped path (file systems that stack on
// others show the lower file's numbers in the map).
bool maps_any(pid_t pid, const std::set<FileId>& targets) {
  auto maps = read_text(fmt::format("/proc/{}/maps", pid));
  if (!maps) return false;
  std::set<std::string> checked;
  std::size_t start = 0;
  while (start < maps->size()) {
    std::size_t end = maps->find('\n', start);
    if (end == std::string::npos) end = maps->size();
    const std::string line = maps->substr(start, end - start);
    start = end + 1;
    // address perms offset dev inode path
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    int path_offset = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major_number, &minor_number,
                    &inode, &path_offset) < 3 ||
        inode == 0) {
      continue;
    }
    if (targets.count(FileId{makedev(major_number, minor_number), static_cast<ino_t>(inode)})) {
      return true;
    }
    const std::string path = path_offset > 0 ? line.substr(static_cast<std::size_t>(path_offset))
                                             : std::string();
    if (path.empty() || path.front() != '/' || !checked.insert(path).second) continue;
    if (auto id = regular_file_id(path); id && targets.count(*id)) return true;
  }
  return false;
}

bool has_open_any(pid_t pid, const std::set<FileId>& targets) {
  const std::string dir = fmt::format("/proc/{}/fd", pid);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* ent = ::readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    if (auto id = file_id((dir + "/" + ent->d_name).c_str()); id && targets.count(*id)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

struct Holder {
  ProcessKey key;
  std::string name;
};

// The processes of this user, besides this one, that hold one of the files;
// ordered by process id. Fails only when /proc cannot be read.
Expected<std::vector<Holder>, std::uint32_t> find_holders(const std::vector<std::string>& files) {
  std::set<FileId> targets;
  for (const auto& f : files) {
    if (auto id = regular_file_id(f)) targets.insert(*id);
  }
  std::vector<Holder> holders;
  if (targets.empty()) return holders;
  DIR* proc = ::opendir("/proc");
  if (!proc) return fail(win32::from_errno(errno));
  const std::set<pid_t> kept = protected_processes();
  std::vector<pid_t> pids;
  while (struct dirent* ent = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(ent->d_name, &end, 10);
    if (end == ent->d_name || *end != '\0' || pid <= 0 || kept.count(static_cast<pid_t>(pid))) continue;
    pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    if (!owned_by_us(pid)) continue;
    const auto exe = file_id(fmt::format("/proc/{}/exe", pid).c_str());
    const bool holds = (exe && targets.count(*exe)) || maps_any(pid, targets) ||
                       has_open_any(pid, targets);
    if (!holds) continue;
    const auto start = start_time_of(pid);
    if (!start) continue;  // ended meanwhile
    holders.push_back(Holder{ProcessKey{pid, *start}, app_name_of(pid)});
  }
  return holders;
}

std::optional<RestartInfo> restart_info_of(pid_t pid) {
  auto exe = executable_of(pid);
  if (!exe) return std::nullopt;
  RestartInfo info;
  info.program = *exe;
  if (auto cmdline = read_text(fmt::format("/proc/{}/cmdline", pid))) {
    auto args = split_nul(*cmdline);
    if (!args.empty()) info.arguments.assign(args.begin() + 1, args.end());
  }
  info.working_directory = read_link(fmt::format("/proc/{}/cwd", pid));
  if (auto environ_text = read_text(fmt::format("/proc/{}/environ", pid))) {
    for (const auto& entry : split_nul(*environ_text)) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      info.environment.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  return info;
}

// Waits until every process has ended or the time is up; returns those still running.
std::vector<ProcessKey> wait_for_end(std::vector<ProcessKey> running,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::map<pid_t, int> pidfds;
  for (const auto& k : running) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, k.pid, 0));
    if (fd >= 0) pidfds[k.pid] = fd;
  }
  for (;;) {
    std::erase_if(running, [&](const ProcessKey& k) {
      auto it = pidfds.find(k.pid);
      if (it != pidfds.end()) {
        pollfd p{it->second, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      }
      return ended(k.pid) || start_time_of(k.pid) != k.start_time;
    });
    const auto now = std::chrono::steady_clock::now();
    if (running.empty() || now >= deadline) break;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), deadline - now));
  }
  for (const auto& [pid, fd] : pidfds) ::close(fd);
  return running;
}

}  // namespace

std::uint32_t rm_start_session(std::uint32_t& session_handle, std::uint32_t flags,
                               std::span<char16_t, kRmSessionKeyLength + 1> session_key) {
  if (auto code = injected("restart_manager.start_session")) return *code;
  if (flags != 0) return win32::kErrorInvalidParameter;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string key = fmt::format("{:016x}{:016x}", rng(), rng());
  for (std::size_t i = 0; i < kRmSessionKeyLength; ++i) session_key[i] = static_cast<char16_t>(key[i]);
  session_key[kRmSessionKeyLength] = u'\0';
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  const std::uint32_t handle = s.next++;
  s.open[handle] = std::make_shared<Session>();
  session_handle = handle;
  LOG_DEBUG(kTarget, "session {} started", handle);
  return win32::kErrorSuccess;
}

std::uint32_t rm_register_resources(std::uint32_t session_handle,
                                    std::span<const std::string> files) {
  if (auto code = injected("restart_manager.register_resources")) return *code;
  auto session = find_session(session_handle);
  if (!session) return win32::kErrorInvalidHandle;
  std::lock_guard lock(session->mutex);
  session->files.insert(session->files.end(), files.begin(), files.end());
  return win32::kErrorSuccess;
}

std::uint32_t rm_get_list(std::uint32_t session_handle, std::uint32_t& needed,
                          std::uint32_t& count, std::span<RmProcessInfo> buffer,
                          std::uint32_t& reboot_reasons) {
  if (auto code = injected("restart_manager.get_list")) return *code;
  auto session = find_session(session_handle);
  if (!session) return win32::kErrorInvalidHandle;
  if (count > buffer.size()) return win32::kErrorInvalidParameter;
  std::lock_guard lock(session->mutex);
  auto holders = find_holders(session->files);
  if (!holders) return holders.error();
  reboot_reasons = kRmRebootReasonNone;
  if (auto reasons = faults::take("restart_manager.reboot_reasons")) {
    reboot_reasons = static_cast<std::uint32_t>(*reasons);
  }
  needed = static_cast<std::uint32_t>(holders->size());
  if (holders->size() > count) {
    count = 0;
    return win32::kErrorMoreData;
  }
  for (std::size_t i = 0; i < holders->size(); ++i) {
    const Holder& h = (*holders)[i];
    RmProcessInfo info;
    info.process_id = static_cast<std::uint32_t>(h.key.pid);
    info.process_start_time = h.key.start_time;
    encode_app_name(h.name, info);
    info.application_type = kRmUnknownApp;
    info.app_status = session->survivors.count(h.key) ? kRmStatusErrorOnStop : kRmStatusRunning;
    info.restartable = true;
    buffer[i] = info;
  }
  count = needed;
  return win32::kErrorSuccess;
}

std::uint32_t rm_shutdown(std::uint32_t session_handle, std::uint32_t flags) {
  if (auto code = injected("restart_manager.shutdown")) return *code;
  auto session = find_session(session_handle);
  if (!session) return win32::kErrorInvalidHandle;
  if (flags != 0) return win32::kErrorInvalidParameter;
  std::lock_guard lock(session->mutex);
  session->shut_down = true;
  auto holders = find_holders(session->files);
  if (!holders) return holders.error();

  std::vector<ProcessKey> asked;
  std::vector<ProcessKey> survivors;
  std::map<pid_t, RestartInfo> restart;
  for (const Holder& h : *holders) {
    // The id must still name the process that was found, and one of ours.
    if (start_time_of(h.key.pid) != h.key.start_time || !owned_by_us(h.key.pid)) continue;
    auto info = restart_info_of(h.key.pid);
    if (::kill(h.key.pid, SIGTERM) != 0) {
      if (errno != ESRCH) survivors.push_back(h.key);
      continue;
    }
    LOG_DEBUG(kTarget, "asked process {} ({}) to end", h.key.pid, h.name);
    asked.push_back(h.key);
    if (info) restart[h.key.pid] = std::move(*info);
  }
  auto still_running =
      wait_for_end(asked, std::chrono::milliseconds(g_shutdown_timeout_ms.load()));
  survivors.insert(survivors.end(), still_running.begin(), still_running.end());
  for (const auto& k : asked) {
    const bool survived = std::find_if(still_running.begin(), still_running.end(),
                                       [&](const ProcessKey& s) { return s.pid == k.pid; }) !=
                          still_running.end();
    if (!survived && restart.count(k.pid)) session->stopped.push_back(std::move(restart[k.pid]));
  }
  session->survivors.clear();
  session->survivors.insert(survivors.begin(), survivors.end());
  if (!survivors.empty()) {
    LOG_WARN(kTarget, "{} process(es) did not end", survivors.size());
    return win32::kErrorFailShutdown;
  }
  return win32::kErrorSuccess;
}

std::uint32_t rm_restart(std::uint32_t session_handle, std::uint32_t flags) {
  if (auto code = injected("restart_manager.restart")) return *code;
  auto session = find_session(session_handle);
  if (!session) return win32::kErrorInvalidHandle;
  if (flags != 0) return win32::kErrorInvalidParameter;
  std::lock_guard lock(session->mutex);
  if (!session->shut_down) return win32::kErrorRequestOutOfSequence;
  bool failed = false;
  for (const RestartInfo& info : session->stopped) {
    ProcessOptions options;
    options.program = info.program;
    options.arguments = info.arguments;
    if (info.working_directory) options.working_directory = Path(*info.working_directory);
    options.environment = info.environment;
    options.inherit_environment = false;
    auto started = start_process(options);
    if (!started) {
      LOG_WARN(kTarget, "could not restart {}: {}", info.program, os_error_text(started.error()));
      failed = true;
    }
  }
  session->stopped.clear();
  return failed ? win32::kErrorFailRestart : win32::kErrorSuccess;
}

std::uint32_t rm_end_session(std::uint32_t session_handle) {
  if (auto code = injected("restart_manager.end_session")) return *code;
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  if (s.open.erase(session_handle) == 0) return win32::kErrorInvalidHandle;
  return win32::kErrorSuccess;
}

void set_rm_shutdown_timeout(std::chrono::milliseconds timeout) {
  g_shutdown_timeout_ms.store(timeout.count());
}

std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) {
  if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  const auto pid = static_cast<pid_t>(process_id);
  if (ended(pid)) return std::nullopt;
  return start_time_of(pid);
}

}  // namespace installer::platform
