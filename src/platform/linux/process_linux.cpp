#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace installer::platform {

namespace {

constexpr const char* kTarget = "installer::platform::process";

using Fd = UniqueFd;

// The fault a test has set for an operation, if any.
constexpr auto injected = faults::take_as<OsError>;

// True when a text of the start holds a NUL byte: the system would read it only
// up to the NUL, so the program would get other arguments than those asked for.
bool holds_nul(const ProcessOptions& options) {
  auto cut = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (cut(options.program.native())) return true;
  if (options.working_directory && cut(options.working_directory->native())) return true;
  for (const auto& a : options.arguments) {
    if (cut(a)) return true;
  }
  for (const auto& [name, value] : options.environment) {
    if (cut(name) || cut(value)) return true;
  }
  return false;
}

// The program's path as exec will see it: relative paths are taken from the
// caller's current directory, before the child changes its own.
Expected<std::string, OsError> program_path(const Path& program) {
  if (program.empty()) return fail(os_error_from_code(ENOENT));
  if (program.is_absolute()) return program.string();
  std::error_code ec;
  Path absolute = std::filesystem::absolute(program, ec);
  if (ec) return fail(os_error_from_code(ec.value()));
  return absolute.string();
}

Expected<void, OsError> check_working_directory(const std::optional<Path>& dir) {
  if (!dir) return {};
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(os_error_from_code(ENOTDIR));
  }
  return {};
}

std::string env_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// The child's environment: this process's, with the options' additions and the
// exit-code file (set for a child that is waited for, removed for one that is not).
std::vector<std::string> child_environment(const ProcessOptions& options,
                                           const std::optional<std::string>& exit_code_file) {
  std::vector<std::pair<std::string, std::string>> additions = options.environment;
  additions.emplace_back(std::string(kExitCodeFileVariable), exit_code_file.value_or(""));
  std::vector<std::string> env;
  for (char** e = options.inherit_environment ? environ : nullptr; e && *e; ++e) {
    const std::string name = env_name(*e);
    bool replaced = false;
    for (const auto& [n, v] : additions) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.environment) {
    if (name == kExitCodeFileVariable) continue;
    env.push_back(name + "=" + value);
  }
  if (exit_code_file) env.push_back(std::string(kExitCodeFileVariable) + "=" + *exit_code_file);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The signals a child starts with in their default disposition.
sigset_t default_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&set, sig);
  }
  return set;
}

// The exit-code file of one run: its name and which file it is.
struct ExitCodeFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// A fresh empty file for the child's exit code, in the system's temporary folder.
Expected<ExitCodeFile, OsError> create_exit_code_file() {
  std::error_code ec;
  Path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  ExitCodeFile file{(dir / "installer-exit-code-XXXXXX").string()};
  const int fd = ::mkostemp(file.path.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const OsError e = last_os_error();
  ::close(fd);
  if (!known) {
    ::unlink(file.path.c_str());
    return fail(e);
  }
  file.device = st.st_dev;
  file.inode = st.st_ino;
  return file;
}

// The code in the exit-code file, read only when the name still holds the
// regular file made for this run (anything put in its place, a pipe above all,
// is ignored without waiting on it).
std::optional<std::int32_t> read_exit_code_file(const ExitCodeFile& file) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device ||
      st.st_ino != file.inode || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  char buf[64];
  std::size_t len = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + len, sizeof buf - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
    if (len == sizeof buf - 1) break;
  }
  ::close(fd);
  buf[len] = '\0';
  const char* p = buf;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(p, &end, 10);
  if (errno != 0 || end == p) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  // 0xFFFFFFFF reads as -1, as the 32-bit code it is.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// What is kept of one output stream: its first and its last bytes, and the
// count of the bytes between them, so that a flood of output takes bounded
// memory.
class BoundedCapture {
 public:
  void append(const char* data, std::size_t size) {
    const std::size_t to_head = std::min(size, kOutputHeadBytes - head_.size());
    head_.append(data, to_head);
    data += to_head;
    size -= to_head;
    if (size == 0) return;
    tail_.append(data, size);
    // Trimmed in steps, so each byte is moved a bounded number of times.
    if (tail_.size() >= 2 * kOutputTailBytes) {
      const std::size_t cut = tail_.size() - kOutputTailBytes;
      dropped_ += cut;
      tail_.erase(0, cut);
    }
  }

  // The kept text, with a line that says how much was left out; the count of it.
  std::uint64_t finish(std::string& text) {
    if (tail_.size() > kOutputTailBytes) {
      const std::size_t cut = tail_.size() - kOutputTailBytes;
      dropped_ += cut;
      tail_.erase(0, cut);
    }
    text = std::move(head_);
    if (dropped_ > 0) text += fmt::format("\n[{} bytes of output left out]\n", dropped_);
    text += tail_;
    return dropped_;
  }

 private:
  std::string head_;
  std::string tail_;
  std::uint64_t dropped_ = 0;
};

// Reads what is available; false once the pipe has ended or failed.
bool drain(int fd, BoundedCapture& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Collects both outputs until both pipes end or, when the child can be watched
// through a process descriptor, until the child has ended and its output is read.
void collect_output(pid_t pid, Fd& out, Fd& err, ProcessOutput& result) {
  BoundedCapture out_text, err_text;
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (out.get() >= 0) set_nonblocking(out.get());
  if (err.get() >= 0) set_nonblocking(err.get());
  bool exited = false;
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    int out_index = -1, err_index = -1, pid_index = -1;
    if (out.get() >= 0) {
      out_index = static_cast<int>(n);
      fds[n++] = pollfd{out.get(), POLLIN, 0};
    }
    if (err.get() >= 0) {
      err_index = static_cast<int>(n);
      fds[n++] = pollfd{err.get(), POLLIN, 0};
    }
    if (pidfd.get() >= 0 && !exited) {
      pid_index = static_cast<int>(n);
      fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pid_index >= 0 && fds[pid_index].revents != 0) exited = true;
    if (out_index >= 0 && (fds[out_index].revents != 0 || exited)) {
      if (!drain(out.get(), out_text)) out.reset();
    }
    if (err_index >= 0 && (fds[err_index].revents != 0 || exited)) {
      if (!drain(err.get(), err_text)) err.reset();
    }
    // The child has ended and everything it wrote has been read; programs it
    // left running may keep the pipes open, and are not waited for.
    if (exited) break;
  }
  result.stdout_dropped = out_text.finish(result.stdout_bytes);
  result.stderr_dropped = err_text.finish(result.stderr_bytes);
}

Expected<int, OsError> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) return status;
    if (errno != EINTR) return fail(last_os_error());
  }
}

}  // namespace

int exit_status_for(std::int32_t code) {
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFFu);
  return low == 0 && code != 0 ? 1 : low;
}

std::int32_t exit_code_for_signal(int signal_number) {
  switch (signal_number) {
    case SIGINT: return static_cast<std::int32_t>(0xC000013Au);   // STATUS_CONTROL_C_EXIT
    case SIGABRT: return 3;                                        // abort()
    case SIGSEGV:
    case SIGBUS: return static_cast<std::int32_t>(0xC0000005u);   // STATUS_ACCESS_VIOLATION
    case SIGILL: return static_cast<std::int32_t>(0xC000001Du);   // STATUS_ILLEGAL_INSTRUCTION
    case SIGFPE: return static_cast<std::int32_t>(0xC0000094u);   // STATUS_INTEGER_DIVIDE_BY_ZERO
    default: return 1;  // ended from outside, as TerminateProcess ends a process
  }
}

Expected<ProcessOutput, OsError> run_process(const ProcessOptions& options) {
  if (auto e = injected("process.spawn")) return fail(*e);
  if (holds_nul(options)) return fail(os_error_from_code(EINVAL));
  const auto path = TRY(program_path(options.program));
  TRY(check_working_directory(options.working_directory));

  const auto exit_file = TRY(create_exit_code_file());
  struct RemoveFile {
    std::string path;
    ~RemoveFile() { ::unlink(path.c_str()); }
  } remove_exit_file{exit_file.path};

  std::vector<std::string> args;
  args.push_back(path);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env = child_environment(options, exit_file.path);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  Fd out_read, out_write, err_read, err_write;
  if (options.capture_output) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(last_os_error());
    out_read = Fd(p[0]);
    out_write = Fd(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(last_os_error());
    err_read = Fd(p[0]);
    err_write = Fd(p[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
  }
  sigset_t empty;
  sigemptyset(&empty);
  const sigset_t defaults = default_signals();
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) {
    LOG_DEBUG(kTarget, "could not start {}: {}", path, std::strerror(rc));
    return fail(os_error_from_code(rc));
  }
  out_write.reset();
  err_write.reset();

  ProcessOutput result;
  collect_output(pid, out_read, err_read, result);
  out_read.reset();
  err_read.reset();

  const int status = TRY(wait_child(pid));
  if (auto e = injected("process.wait")) return fail(*e);

  if (WIFSIGNALED(status)) {
    result.exit_code = exit_code_for_signal(WTERMSIG(status));
  } else {
    const int exit_status = WEXITSTATUS(status);
    result.exit_code = exit_status;
    if (auto code = read_exit_code_file(exit_file)) {
      if (exit_status_for(*code) == exit_status) {
        result.exit_code = *code;
      } else {
        LOG_WARN(kTarget, "{} reported exit code {} but ended with status {}", path, *code,
                 exit_status);
      }
    }
  }
  return result;
}

Expected<std::uint32_t, OsError> start_process(const ProcessOptions& options) {
  if (auto e = injected("process.start")) return fail(*e);
  if (holds_nul(options)) return fail(os_error_from_code(EINVAL));
  auto path = program_path(options.program);
  if (!path) return fail(path.error());
  if (auto r = check_working_directory(options.working_directory); !r) return fail(r.error());

  // Everything the children need is prepared here: after fork they only make
  // system calls.
  std::vector<std::string> args;
  args.push_back(*path);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env = child_environment(options, std::nullopt);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);
  const char* dir = options.working_directory ? options.working_directory->c_str() : nullptr;
  const char* program = path->c_str();

  Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return fail(last_os_error());
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(last_os_error());
  Fd status_read(p[0]), status_write(p[1]);

  // Messages on the status pipe: {1, pid} from the middle process, {2, errno}
  // when a fork or the exec failed.
  struct Message {
    int kind;
    int value;
  };

  const pid_t middle = ::fork();
  if (middle < 0) return fail(last_os_error());
  if (middle == 0) {
    ::setsid();
    const pid_t child = ::fork();
    if (child != 0) {
      const Message m = child < 0 ? Message{2, errno} : Message{1, child};
      (void)!::write(status_write.get(), &m, sizeof m);
      ::_exit(0);
    }
    const int nul = null_device.get();
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (dir && ::chdir(dir) != 0) {
      const Message m{2, errno};
      (void)!::write(status_write.get(), &m, sizeof m);
      ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < 32; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
    ::execve(program, argv.data(), envp.data());
    const Message m{2, errno};
    (void)!::write(status_write.get(), &m, sizeof m);
    ::_exit(127);
  }
  status_write.reset();
  (void)wait_child(middle);

  std::uint32_t started = 0;
  int error = 0;
  for (;;) {
    Message m{};
    const ssize_t n = ::read(status_read.get(), &m, sizeof m);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof m)) break;
    if (m.kind == 1) started = static_cast<std::uint32_t>(m.value);
    if (m.kind == 2) error = m.value;
  }
  if (error != 0) return fail(os_error_from_code(error));
  if (started == 0) return fail(os_error_from_code(ECHILD));
  return started;
}

Path system_program(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Path();
  }
  const Path dir = machine_root() / "Windows" / "System32";
  const Path direct = dir / std::string(name);
  struct stat st {};
  if (::stat(direct.c_str(), &st) == 0) return direct;
  if (name.find('.') == std::string_view::npos) {
    Path exe = dir / (std::string(name) + ".exe");
    if (::stat(exe.c_str(), &st) == 0) return exe;
  }
  return direct;
}

int report_exit_code(std::int32_t code) {
  const char* file = std::getenv(std::string(kExitCodeFileVariable).c_str());
  if (file && *file) {
    // The starter made the file; it is never created here, so a stale variable
    // leaves no file behind. Only a regular file is written: opening a pipe
    // would wait for a reader.
    int fd = ::open(file, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      const std::string text = std::to_string(code);
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  return exit_status_for(code);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {
std::mutex executable_override_mutex;
std::optional<Path> executable_override;
}  // namespace

void set_current_executable_for_testing(std::optional<Path> path) {
  std::lock_guard lock(executable_override_mutex);
  executable_override = std::move(path);
}

Expected<Path, OsError> current_executable() {
  if (auto e = injected("process.current_executable")) return fail(*e);
  {
    std::lock_guard lock(executable_override_mutex);
    if (executable_override) return *executable_override;
  }
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(last_os_error());
  buf.resize(static_cast<std::size_t>(n));
  return Path(buf);
}

}  // namespace installer::platform
