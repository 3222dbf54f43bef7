// Real processes for tests of the code that finds, ends and restarts the
// programs holding files: scripted programs (support/scripted_program.hpp)
// started on their own, each waiting after its script, and ended with SIGKILL
// when the test is over if they still run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/fresh_machine.hpp"
#include "support/scripted_program.hpp"

namespace installer::testing {

// Whether the process still runs (an ended one may stay a zombie until its
// parent collects it).
inline bool process_running(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

// The processes that run `program` (as /proc/PID/exe names it), by id: a
// program that was ended and started again shows under a new id.
inline std::vector<std::uint32_t> processes_running(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(program, ec);
  std::vector<std::uint32_t> pids;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (link_error || exe != wanted) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (process_running(pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

class HolderProcesses {
 public:
  HolderProcesses() = default;
  ~HolderProcesses() {
    for (std::uint32_t pid : pids_) {
      if (!process_running(pid)) continue;
      platform::ProcessOptions kill;
      kill.program = "/bin/kill";
      kill.arguments = {"-KILL", std::to_string(pid)};
      (void)platform::run_process(kill);
    }
  }
  HolderProcesses(const HolderProcesses&) = delete;
  HolderProcesses& operator=(const HolderProcesses&) = delete;

  // Plants a scripted program at `program` that runs `script` (for instance
  // "hold data.bin\n", relative to the program's folder), then marks that it
  // got there and waits 60 seconds (a loaded machine can take most of a minute
  // over a patch it must outlive); starts it in its folder and returns its id
  // once it has reached the mark (0 when it did not start).
  std::uint32_t start(const std::filesystem::path& program, const std::string& script) {
    namespace fs = std::filesystem;
    const fs::path ready = ready_mark(program);
    fs::remove(ready);
    plant_scripted_program(program, script + "touch " + ready.string() + "\nsleep 60000\n");
    platform::ProcessOptions options;
    options.program = program;
    options.working_directory = program.parent_path();
    auto pid = platform::start_process(options);
    EXPECT_TRUE(pid) << program;
    if (!pid) return 0;
    pids_.push_back(*pid);
    EXPECT_TRUE(wait_until([&] { return fs::exists(ready); })) << program;
    return *pid;
  }

  // The mark a holder sets when it has run its script (removed before a restart
  // to see the new one get there).
  static std::filesystem::path ready_mark(const std::filesystem::path& program) {
    return program.parent_path() / (program.filename().string() + ".ready");
  }

  // Ends this process too at the end of the test (one that someone else started).
  void adopt(std::uint32_t pid) { pids_.push_back(pid); }

 private:
  std::vector<std::uint32_t> pids_;
};

}  // namespace installer::testing
