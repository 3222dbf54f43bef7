// A process that a test starts and owns: it is ended and reaped on every way
// out of the test. A failed assertion returns from the test body and the
// owner's destructor ends the process; should the test program itself die (a
// crash, the test runner's time-out), the system kills the process, as it is
// started with PR_SET_PDEATHSIG.
//
// The death signal follows the thread that started the process: start owned
// processes from the test's own thread, not from a thread that ends before
// the test does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace installer::testing {

class OwnedProcess {
 public:
  struct Options {
    std::vector<std::string> args;                  // args[0] is the program's path
    std::vector<std::string> env;                   // NAME=VALUE, replacing the test's own NAME
    std::filesystem::path cwd = "/";
    std::filesystem::path output = "/dev/null";     // standard output and error, appended
    int keep_fd = -1;                               // a descriptor the program inherits as it is
  };

  OwnedProcess() = default;
  explicit OwnedProcess(const Options& options) { start(options); }
  ~OwnedProcess() { stop(); }
  OwnedProcess(OwnedProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(other.status_), error_(std::move(other.error_)) {}
  OwnedProcess& operator=(OwnedProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      status_ = other.status_;
      error_ = std::move(other.error_);
    }
    return *this;
  }
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;

  // True when the program was started (it may have ended since).
  bool started() const { return error_.empty() && (pid_ > 0 || status_.has_value()); }
  // Why it could not be started.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The exit status (128 + the signal's number when a signal ended it), once
  // the process has ended; nothing when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (reap(WNOHANG)) return status_.value_or(-1);
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool running() { return pid_ > 0 && !reap(WNOHANG); }

  // Ends the process: SIGTERM, then SIGKILL when it has not ended within
  // `grace`. It is always reaped, so its id is never signalled again.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    if (pid_ <= 0) return;
    if (!reap(WNOHANG)) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(grace)) {
        ::kill(pid_, SIGKILL);
        reap(0);
      }
    }
  }

 private:
  void start(const Options& options) {
    // Everything the child needs is made before the fork: between the fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const std::string& extra : options.env) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        replaced = replaced || entry.compare(0, name.size(), name) == 0;
      }
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> argv;
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = options.cwd.string();
    const std::string output = options.output.string();

    // The child reports a failed start (errno) on this pipe; a successful exec closes it.
    int report[2];
    if (options.args.empty() || ::pipe2(report, O_CLOEXEC) != 0) {
      error_ = options.args.empty() ? "no program" : std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      int step_errno = 0;
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) step_errno = errno;
      // The test may have died before the line above.
      if (step_errno == 0 && ::getppid() != parent) ::_exit(127);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (step_errno == 0 && ::chdir(cwd.c_str()) != 0) step_errno = errno;
      int in = step_errno == 0 ? ::open("/dev/null", O_RDONLY) : -1;
      int out = step_errno == 0 ? ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
      if (step_errno == 0 && (in < 0 || out < 0)) step_errno = errno;
      if (step_errno == 0 && (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) step_errno = errno;
      if (step_errno == 0 && options.keep_fd >= 0 && ::fcntl(options.keep_fd, F_SETFD, 0) != 0) step_errno = errno;
      if (step_errno == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        step_errno = errno;
      }
      [[maybe_unused]] ssize_t written = ::write(report[1], &step_errno, sizeof step_errno);
      ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
      error_ = std::string("fork: ") + std::strerror(errno);
      ::close(report[0]);
      return;
    }
    pid_ = pid;
    int child_errno = 0;
    ssize_t n = 0;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {
      error_ = "cannot start " + options.args[0] + ": " + std::strerror(child_errno);
      reap(0);
      status_.reset();
    }
  }

  // True when the process has ended (and is reaped now).
  bool reap(int flags) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done = 0;
    do {
      done = ::waitpid(pid_, &status, flags);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;  // reaped (or not ours any more): never signalled again
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string error_;
};

}  // namespace installer::testing
