/*
 * Tests the platform restart-manager functions against real child processes on the machine.
 * Scripted holder programs are started to keep files open, mapped or running, and a session
 * registered over those files must list exactly those holders, end them on shutdown and start them
 * again on restart. The fixture records every started id in started_ and kills any survivor in
 * TearDown, so each test pushes whatever it starts there. Session pairs start, register and end
 * around a scope, and its list() follows the two-call sizing protocol that callers use. Fault
 * injection drives the error paths without a real failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "platform/restart_manager.hpp"
#include "platform/win32_codes.hpp"
#include "support/fresh_machine.hpp"
#include "support/child_process.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace win32 = platform::win32;
using platform::RmProcessInfo;
using testing::FreshMachineRoot;

// Copies the UTF-16 units up to the first zero, so the unused tail of the fixed-size name array is
// ignored; each unit is narrowed to one char.
std::string app_name(const RmProcessInfo& info) {
  std::string out;
  for (char16_t c : info.app_name) {
    if (c == 0) break;
    out.push_back(static_cast<char>(c));  // the names used here are ASCII
  }
  return out;
}

// Whether the process still runs (an ended one may stay a zombie until its
// parent collects it).
bool process_exists(std::uint32_t pid) {
  // A missing /proc entry gives empty text and so false. The state letter follows the command name
  // in parentheses, which may itself contain ')', so the last ')' is searched and the letter sits
  // two characters after it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  // Z is a zombie and X a dead process, both counted as gone.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

// A session over some files, ended when the object goes.
class Session {
 public:
  explicit Session(const std::vector<std::string>& files) {
    // The key buffer has room for the key plus its terminating zero; a started session must fill
    // at least its first unit.
    std::array<char16_t, platform::kRmSessionKeyLength + 1> key{};
    // Failures here are EXPECT, not ASSERT, so a test goes on even with a zero handle and then
    // sees the later calls fail.
    EXPECT_EQ(platform::rm_start_session(handle_, 0, key), 0u);
    EXPECT_NE(key[0], u'\0');
    EXPECT_EQ(platform::rm_register_resources(handle_, files), 0u);
  }
  // Ends the session on every exit of the scope; a session already ended elsewhere would fail this
  // check.
  ~Session() { EXPECT_EQ(platform::rm_end_session(handle_), 0u); }

  std::uint32_t handle() const { return handle_; }

  // The listing as the callers make it: ask for the size, then fill.
  std::vector<RmProcessInfo> list() {
    // reasons starts nonzero so the check below proves rm_get_list overwrites it with zero.
    std::uint32_t needed = 0, count = 0, reasons = 7;
    std::vector<RmProcessInfo> buffer;
    std::uint32_t rc = platform::rm_get_list(handle_, needed, count, buffer, reasons);
    EXPECT_EQ(reasons, 0u);
    // With an empty buffer the first call asks for more room and reports in needed how many
    // entries there are.
    if (rc == win32::kErrorMoreData) {
      EXPECT_GT(needed, 0u);
      buffer.resize(needed);
      // count is in and out: the buffer's capacity goes in, the number filled comes back.
      count = needed;
      rc = platform::rm_get_list(handle_, needed, count, buffer, reasons);
    }
    EXPECT_EQ(rc, 0u);
    // Trims the buffer to the entries actually filled by the second call.
    buffer.resize(count);
    return buffer;
  }

 private:
  std::uint32_t handle_ = 0;
};

class RestartManagerTest : public ::testing::Test {
 protected:
  // Holders sleep for a very long time, so any still alive, even one a test expected to end, is
  // killed with SIGKILL to keep it from outliving the test.
  void TearDown() override {
    for (std::uint32_t pid : started_) {
      if (process_exists(pid)) {
        platform::ProcessOptions kill;
        kill.program = "/bin/kill";
        kill.arguments = {"-KILL", std::to_string(pid)};
        (void)platform::run_process(kill);
      }
    }
  }

  // Starts a scripted program that runs `script` and then waits; returns its id
  // once it has reached the end of the script.
  std::uint32_t start_holder(const fs::path& program, const std::string& script,
                             std::vector<std::string> args = {}) {
    // The marker is named after the program; removing it first means the wait below can only see a
    // marker written by this run.
    const fs::path ready = program.parent_path() / (program.filename().string() + ".ready");
    fs::remove(ready);
    // The marker is touched after the script's own steps, so once it exists every file the script
    // holds is held before the test lists holders.
    testing::plant_scripted_program(program, script + "touch " + ready.string() + "\nsleep 20000\n");
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(args);
    options.working_directory = program.parent_path();
    auto pid = platform::start_process(options);
    EXPECT_TRUE(pid);
    // Returns 0 when the program could not start; callers check for 0 before going on.
    if (!pid) return 0;
    started_.push_back(*pid);
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(ready); }));
    return *pid;
  }

  FreshMachineRoot machine;
  std::vector<std::uint32_t> started_;
};

TEST_F(RestartManagerTest, FindsAProcessHoldingAFileAndShutsItDown) {
  const fs::path data = machine.scratch() / "data.bin";
  std::ofstream(data) << "payload";
  const std::uint32_t pid = start_holder(machine.scratch() / "holder.exe", "hold data.bin\n");
  ASSERT_NE(pid, 0u);

  // One session over the held file; its destructor ends the session at the end of the test.
  Session session({data.string()});
  // Sizing protocol: no buffer gives ERROR_MORE_DATA and the number needed.
  std::uint32_t needed = 0, count = 0, reasons = 0;
  std::vector<RmProcessInfo> none;
  EXPECT_EQ(platform::rm_get_list(session.handle(), needed, count, none, reasons),
            win32::kErrorMoreData);
  // Exactly one holder, and count stays 0 because nothing was filled.
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(count, 0u);

  const auto listed = session.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].process_id, pid);
  EXPECT_EQ(app_name(listed[0]), "holder.exe");
  EXPECT_GT(listed[0].process_start_time, 116444736000000000ull);
  EXPECT_EQ(listed[0].app_status, platform::kRmStatusRunning);

  // Flags 0; the holder is ended, and a later listing reflects only processes that still hold the
  // file.
  EXPECT_EQ(platform::rm_shutdown(session.handle(), 0), 0u);
  EXPECT_TRUE(testing::wait_until([&] { return !process_exists(pid); }));
  EXPECT_TRUE(session.list().empty());
}

// Covers three ways a file is held: as a running program's executable, as an open file, and as a
// file mapped by a process whose executable is the loader.
TEST_F(RestartManagerTest, FindsExecutablesMappedFilesAndOpenFiles) {
  const fs::path running = machine.scratch() / "running.exe";
  const std::uint32_t by_exe = start_holder(running, "");
  const fs::path open_file = machine.scratch() / "open.txt";
  std::ofstream(open_file) << "x";
  const std::uint32_t by_fd = start_holder(machine.scratch() / "opener.exe", "hold open.txt\n");

  // A program run by the loader has the loader as its executable: the program
  // file is only mapped.
  const fs::path loader = "/lib64/ld-linux-x86-64.so.2";
  const fs::path mapped = machine.scratch() / "mapped.exe";
  const fs::path mapped_ready = machine.scratch() / "mapped.ready";
  std::uint32_t by_map = 0;
  if (fs::exists(loader)) {
    // The program file gets an empty embedded script; its steps come from mapped.script, named
    // through the script variable in the environment.
    testing::plant_scripted_program(mapped, "");
    std::ofstream(machine.scratch() / "mapped.script")
        << "touch " << mapped_ready.string() << "\nsleep 20000\n";
    platform::ProcessOptions options;
    options.program = loader;
    options.arguments = {mapped.string()};
    options.environment = {{std::string(testing::kScriptVariable),
                            (machine.scratch() / "mapped.script").string()}};
    auto pid = platform::start_process(options);
    ASSERT_TRUE(pid);
    started_.push_back(*pid);
    by_map = *pid;
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(mapped_ready); }));
  }

  // This process holds the file too, and is never listed.
  std::ifstream own(open_file);

  struct Case {
    fs::path file;
    std::uint32_t pid;
  };
  std::vector<Case> cases = {{running, by_exe}, {open_file, by_fd}};
  if (by_map != 0) cases.push_back({mapped, by_map});
  for (const Case& c : cases) {
    // Each session also registers a file that does not exist, which must add no holder and no
    // error.
    Session session({c.file.string(), (machine.scratch() / "nobody-has-this").string()});
    const auto listed = session.list();
    ASSERT_EQ(listed.size(), 1u) << c.file;
    EXPECT_EQ(listed[0].process_id, c.pid) << c.file;
  }
  // Skipping at the end keeps the results of the cases that did run.
  if (by_map == 0) GTEST_SKIP() << "no loader at " << loader;
}

TEST_F(RestartManagerTest, NeverListsTheCallersAncestors) {
  // This test process holds the file and starts the caller: the caller's
  // parent (as the shell that started an installer) is never a holder to end.
  // Another holder that is no ancestor is still listed.
  const fs::path data = machine.scratch() / "data.bin";
  std::ofstream(data) << "payload";
  // This process is the child's parent and holds the file for the whole test.
  std::ifstream held(data);
  ASSERT_TRUE(held.is_open());
  const std::uint32_t other = start_holder(machine.scratch() / "holder.exe", "hold data.bin\n");
  ASSERT_NE(other, 0u);
  // The child receives the held path and writes the ids it lists, one per line; only the unrelated
  // holder may appear.
  const auto result = testing::run_child(INSTALLER_RESTART_MANAGER_CHILD, {data.string()});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, std::to_string(other) + "\n");
}

// A registered name is held only through the regular file that stands at it.
// A program elsewhere, running and holding files of its own, is never a
// holder through a link planted at a registered name or on the way to it, nor
// through a FIFO or folder at the name; held as a regular file, it is.
TEST_F(RestartManagerTest, OnlyARegularFileAtTheRegisteredNameHasHolders) {
  const fs::path inst = machine.scratch() / "inst";
  const fs::path elsewhere = machine.scratch() / "elsewhere";
  // A directory standing at a registered name.
  fs::create_directories(inst / "folder.dll");
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "lib.dll") << "not the installation's";
  std::ofstream(inst / "real.dll") << "the installation's";
  ASSERT_EQ(::mkfifo((inst / "pipe.dll").c_str(), 0600), 0);
  // A writer, so that the holder's open of the FIFO does not wait for one.
  const int writer = ::open((inst / "pipe.dll").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Closes the writer on every way out of the test, including a failed ASSERT.
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_writer{writer};

  const fs::path program = elsewhere / "app.exe";
  // The program runs from elsewhere and holds its own lib.dll relative to its working directory,
  // the FIFO, the folder and the one regular file in the installation.
  const std::uint32_t pid = start_holder(program, "hold lib.dll\n"
                                                  "hold " + (inst / "pipe.dll").string() + "\n"
                                                  "hold " + (inst / "folder.dll").string() + "\n"
                                                  "hold " + (inst / "real.dll").string() + "\n");
  ASSERT_NE(pid, 0u);
  // The links are planted after the program runs, pointing installation names at the program, its
  // held file and its folder.
  fs::create_symlink(program, inst / "app.exe");
  fs::create_symlink(elsewhere / "lib.dll", inst / "lib.dll");
  fs::create_directory_symlink(elsewhere, inst / "bin");

  struct Case {
    const char* what;
    fs::path registered;
  };
  const Case cases[] = {
      {"a link to a running program", inst / "app.exe"},
      {"a link to a file held open", inst / "lib.dll"},
      {"a folder link on the way", inst / "bin" / "app.exe"},
      {"a FIFO", inst / "pipe.dll"},
      {"a folder", inst / "folder.dll"},
  };
  std::vector<std::string> all;
  for (const Case& c : cases) {
    // Each name alone must list nobody.
    Session session({c.registered.string()});
    EXPECT_TRUE(session.list().empty()) << c.what;
    all.push_back(c.registered.string());
  }
  {
    // A shutdown over all five names must end nothing; the program is checked right after the call
    // returns.
    Session session(all);
    EXPECT_EQ(platform::rm_shutdown(session.handle(), 0), 0u);
    EXPECT_TRUE(process_exists(pid)) << "the program elsewhere was ended";
  }
  // The same process holds real.dll as a regular file, which shows it was findable all along.
  Session session({(inst / "real.dll").string()});
  const auto listed = session.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].process_id, pid);
}

TEST_F(RestartManagerTest, FilesThatNobodyHoldsListNothing) {
  const fs::path idle = machine.scratch() / "idle.txt";
  std::ofstream(idle) << "x";
  Session session({idle.string(), (machine.scratch() / "missing.dll").string()});
  // Nonzero starting values show that, with no holders, the call overwrites them and succeeds
  // without asking for a buffer.
  std::uint32_t needed = 5, count = 0, reasons = 9;
  std::vector<RmProcessInfo> none;
  EXPECT_EQ(platform::rm_get_list(session.handle(), needed, count, none, reasons), 0u);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(reasons, 0u);
  // A shutdown with nothing to end succeeds.
  EXPECT_EQ(platform::rm_shutdown(session.handle(), 0), 0u);
}

TEST_F(RestartManagerTest, ReportsProcessesThatSurviveTheShutdown) {
  // The timeout is process-wide; shortened so the test waits only briefly for the holder, and set
  // back to ten seconds after the shutdown.
  platform::set_rm_shutdown_timeout(std::chrono::milliseconds(300));
  const fs::path data = machine.scratch() / "data.bin";
  std::ofstream(data) << "x";
  const std::uint32_t pid =
      start_holder(machine.scratch() / "stubborn.exe", "ignore-sigterm\nhold data.bin\n");
  Session session({data.string()});
  ASSERT_EQ(session.list().size(), 1u);
  // The survivor stays listed with kRmStatusErrorOnStop; its id is in started_, so TearDown kills
  // it.
  EXPECT_EQ(platform::rm_shutdown(session.handle(), 0), win32::kErrorFailShutdown);
  platform::set_rm_shutdown_timeout(std::chrono::seconds(10));
  EXPECT_TRUE(process_exists(pid));
  const auto listed = session.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].process_id, pid);
  EXPECT_EQ(listed[0].app_status, platform::kRmStatusErrorOnStop);
}

TEST_F(RestartManagerTest, RestartsWhatItShutDown) {
  const fs::path work = machine.scratch();
  const fs::path data = work / "data.bin";
  std::ofstream(data) << "x";
  const fs::path program = work / "app.exe";
  const std::uint32_t pid =
      start_holder(program, "record calls.txt\nhold data.bin\n", {"--open", "a b.txt"});
  {
    Session session({data.string()});
    ASSERT_EQ(session.list().size(), 1u);
    // A restart before any shutdown is refused as out of sequence.
    EXPECT_EQ(platform::rm_restart(session.handle(), 0), win32::kErrorRequestOutOfSequence);
    ASSERT_EQ(platform::rm_shutdown(session.handle(), 0), 0u);
    ASSERT_TRUE(testing::wait_until([&] { return !process_exists(pid); }));
    // Removing the marker makes the next wait see the restarted instance's marker, not the old
    // one's.
    fs::remove(work / "app.exe.ready");
    EXPECT_EQ(platform::rm_restart(session.handle(), 0), 0u);
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(work / "app.exe.ready"); }));
    const auto listed = session.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].process_id, pid);
    // The restarted instance is added to started_ so TearDown kills it.
    started_.push_back(listed[0].process_id);
    EXPECT_EQ(app_name(listed[0]), "app.exe");
  }
  // Two recorded starts, the original and the restart, with identical command lines.
  const auto calls = testing::recorded_calls(work / "calls.txt");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"--open", "a b.txt"}));
}

TEST_F(RestartManagerTest, ReportsInjectedRebootReasonsWithTheListing) {
  const fs::path data = machine.scratch() / "data.bin";
  std::ofstream(data) << "x";
  const std::uint32_t pid = start_holder(machine.scratch() / "holder.exe", "hold data.bin\n");
  ASSERT_NE(pid, 0u);
  Session session({data.string()});
  std::uint32_t needed = 0, count = 0, reasons = 0;
  std::vector<RmProcessInfo> buffer;
  {
    // The injected reason is reported by both calls of the sizing protocol while the fault is in
    // scope.
    platform::faults::ScopedFault fault("restart_manager.reboot_reasons",
                                        platform::kRmRebootReasonPermissionDenied);
    EXPECT_EQ(platform::rm_get_list(session.handle(), needed, count, buffer, reasons),
              win32::kErrorMoreData);
    EXPECT_EQ(reasons, platform::kRmRebootReasonPermissionDenied);
    buffer.resize(needed);
    count = needed;
    // Reset so the check below proves the second call sets the reason again.
    reasons = 0;
    ASSERT_EQ(platform::rm_get_list(session.handle(), needed, count, buffer, reasons), 0u);
    EXPECT_EQ(reasons, platform::kRmRebootReasonPermissionDenied);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(buffer[0].process_id, pid);
  }
  // Without the fault the listing reports no reason again.
  EXPECT_EQ(session.list().size(), 1u);
}

TEST_F(RestartManagerTest, ReturnsTheApiErrors) {
  std::uint32_t needed = 0, count = 0, reasons = 0;
  std::vector<RmProcessInfo> buffer(1);
  // 999999 stands for a handle that was never issued; every call rejects it.
  EXPECT_EQ(platform::rm_register_resources(999999, std::vector<std::string>{"x"}),
            win32::kErrorInvalidHandle);
  EXPECT_EQ(platform::rm_get_list(999999, needed, count, buffer, reasons),
            win32::kErrorInvalidHandle);
  EXPECT_EQ(platform::rm_shutdown(999999, 0), win32::kErrorInvalidHandle);
  EXPECT_EQ(platform::rm_restart(999999, 0), win32::kErrorInvalidHandle);
  EXPECT_EQ(platform::rm_end_session(999999), win32::kErrorInvalidHandle);

  std::uint32_t handle = 0;
  std::array<char16_t, platform::kRmSessionKeyLength + 1> key{};
  // A nonzero flags value is rejected; only 0 opens a session.
  EXPECT_EQ(platform::rm_start_session(handle, 1, key), win32::kErrorInvalidParameter);
  ASSERT_EQ(platform::rm_start_session(handle, 0, key), 0u);
  EXPECT_NE(handle, 0u);
  // count gives the capacity, so asking for 2 with a one-entry buffer is an invalid parameter.
  count = 2;  // more than the buffer offers
  EXPECT_EQ(platform::rm_get_list(handle, needed, count, buffer, reasons),
            win32::kErrorInvalidParameter);
  EXPECT_EQ(platform::rm_end_session(handle), 0u);
  // A handle is gone once ended; a second end is an invalid handle.
  EXPECT_EQ(platform::rm_end_session(handle), win32::kErrorInvalidHandle);
}

TEST_F(RestartManagerTest, InjectedFaults) {
  std::uint32_t handle = 0;
  std::array<char16_t, platform::kRmSessionKeyLength + 1> key{};
  {
    platform::faults::ScopedFault fault("restart_manager.start_session", 5);
    // While the fault is in scope the call returns the injected code as its result.
    EXPECT_EQ(platform::rm_start_session(handle, 0, key), 5u);
  }
  ASSERT_EQ(platform::rm_start_session(handle, 0, key), 0u);
  std::uint32_t needed = 0, count = 0, reasons = 0;
  std::vector<RmProcessInfo> none;
  const std::pair<const char*, std::uint32_t> faults[] = {
      {"restart_manager.register_resources", 87}, {"restart_manager.get_list", 5},
      {"restart_manager.shutdown", 351},          {"restart_manager.restart", 352},
      {"restart_manager.end_session", 6}};
  // Each fault injected here fails one call: the second end_session below succeeds and shows the
  // session stayed open.
  for (const auto& [name, code] : faults) platform::faults::inject(name, static_cast<std::int32_t>(code), 1);
  EXPECT_EQ(platform::rm_register_resources(handle, std::vector<std::string>{"x"}), 87u);
  EXPECT_EQ(platform::rm_get_list(handle, needed, count, none, reasons), 5u);
  EXPECT_EQ(platform::rm_shutdown(handle, 0), 351u);
  EXPECT_EQ(platform::rm_restart(handle, 0), 352u);
  EXPECT_EQ(platform::rm_end_session(handle), 6u);
  EXPECT_EQ(platform::rm_end_session(handle), 0u);  // the failed end left it open
}

}  // namespace
}  // namespace installer
