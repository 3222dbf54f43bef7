// Runs a program of the build as a child process for a test: arguments without
// a shell, extra environment, standard input closed, both outputs captured,
// every wait bounded (the child is killed when it overruns).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace installer::testing {

struct ChildResult {
  bool exited = false;   // ended by exit (not by a signal or the time limit)
  int status = -1;       // the exit status (low 8 bits), when exited
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class Child {
 public:
  // Starts the program; the test fails when it cannot be started.
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const Environment& env = {}, const std::filesystem::path& cwd = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
      if (!replaced) envs.push_back(entry);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << rc;
      pid_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }

  // Waits for the end, at most `limit`; a child that overruns is killed and the test fails.
  ChildResult wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ChildResult r;
    if (pid_ <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "child " << pid_ << " did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    r.exited = WIFEXITED(status);
    if (r.exited) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_all(dir_ / "out");
    r.err = read_all(dir_ / "err");
    return r;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

inline ChildResult run_child(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const Environment& env = {},
                             const std::filesystem::path& cwd = {}) {
  Child child(program, args, env, cwd);
  return child.wait();
}

// A program's output as its lines, without their line ends.
inline std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until a file exists, at most `limit`.
inline bool wait_for_file(const std::filesystem::path& p,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until([&] { return std::filesystem::exists(p); }, limit);
}

}  // namespace installer::testing
