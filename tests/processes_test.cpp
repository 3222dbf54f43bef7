// Restart Manager sessions over real processes: scripted programs that hold
// files are listed, shut down, restarted and ended by force.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/pause.hpp"
#include "platform/restart_manager.hpp"
#include "platform/system_programs.hpp"
#include "processes.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only messages logged under this target are compared, so lines from the platform and test support
// code do not disturb the exact lists below.
constexpr std::string_view kTarget = "installer::processes";

class ProcessesTest : public ::testing::Test {
 protected:
  // Faults are cleared both before and after each test, so a fault left armed by a failed
  // assertion cannot reach the next test.
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }

  fs::path dir() const { return machine.scratch(); }

  // A file in the scratch folder.
  fs::path file(const std::string& name) const {
    // The file holds its own name as content, and the temporary stream is closed at the end of
    // this statement, before any holder opens the file.
    std::ofstream(dir() / name) << name;
    return dir() / name;
  }

  std::vector<std::string> logged(const LogCapture& log) const { return log.messages(kTarget); }

  // Matches the log's one-path list form: the path in double quotes inside brackets, with none of
  // its characters escaped.
  static std::string quoted(const fs::path& p) { return "[\"" + p.string() + "\"]"; }

  // Each test gets its own scratch folder from the fresh machine root; holders is declared after
  // machine, so the language destroys it first.
  testing::FreshMachineRoot machine;
  testing::HolderProcesses holders;
};

// One holder is listed, shut down through the session, restarted from it and listed again under a
// new id.
TEST_F(ProcessesTest, ListsShutsDownAndRestartsAHolder) {
  const fs::path data = file("data.bin");
  const fs::path program = dir() / "holder.exe";
  const std::uint32_t pid = holders.start(program, "hold data.bin\n");
  ASSERT_NE(pid, 0u);

  LogCapture log;
  auto session = check_locking_processes({data});
  ASSERT_TRUE(session) << fmt_error(session.error());
  ASSERT_EQ(session->processes.size(), 1u);
  EXPECT_EQ(session->processes[0].id, pid);
  EXPECT_EQ(session->processes[0].name, "holder.exe");
  EXPECT_EQ(session->reboot_reasons, 0u);
  const std::string listing = "(" + std::to_string(pid) + ", \"holder.exe\")";
  // The first list attempt is expected to answer that more data is available (Windows code 234,
  // shown as the HRESULT 0x800700EA), and the second attempt succeeds.
  EXPECT_EQ(logged(log), (std::vector<std::string>{
                             "starting RestartManager session",
                             "Register executables " + quoted(data) + " to RestartManager",
                             "Checking RestartManager processes",
                             "RMList attempt: 0",
                             "Checking RM list result",
                             "RM List returned error: More data is available. (0x800700EA)",
                             "RMList attempt: 1",
                             "Checking RM list result",
                             "RM List successful",
                             "Finished getting RM list",
                             "Running process(es): [" + listing + "]",
                         }));

  ASSERT_TRUE(shutdown_locking_processes(*session));
  // Polls until the old id no longer runs instead of checking once right after the call.
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }));
  // The ready mark is removed first, so its reappearance can only come from the restarted program.
  fs::remove(testing::HolderProcesses::ready_mark(program));
  ASSERT_TRUE(restart_processes(*session));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(testing::HolderProcesses::ready_mark(program)); }));
  // The session still names what it shut down.
  EXPECT_EQ(session->processes[0].id, pid);

  auto again = check_locking_processes({data});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->processes.size(), 1u);
  // The restarted process was not started through holders.start, so its id is handed to holders
  // here.
  holders.adopt(again->processes[0].id);
  EXPECT_NE(again->processes[0].id, pid);
  EXPECT_EQ(again->processes[0].name, "holder.exe");

  const auto messages = logged(log);
  // These lines only have to appear somewhere among all the messages from the listing, shutdown
  // and restart, in any order.
  for (const char* line : {"Reboot reason 0", "RestartManager shutting down process(es)",
                           "RestartManager restarting process(es)"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  }
  // end_rm_session takes the session by value, so it is moved in and not used afterwards; its last
  // two lines are checked against the tail of the log.
  end_rm_session(std::move(*session));
  const auto closing = logged(log);
  EXPECT_EQ(std::vector<std::string>(closing.end() - 2, closing.end()),
            (std::vector<std::string>{"Closing RestartManager session", "RestartManager session closed"}));
}

TEST_F(ProcessesTest, ShutdownLeavesExplorerAndRebootReasonsAlone) {
  // holder sits in a folder named after the case, so its script reaches the data file through ../;
  // shutdown_lines are all that shutdown and restart may log under kTarget.
  struct Case {
    std::string name;
    std::string holder;  // program name, empty for none
    bool reboot_fault;
    bool explorer_error;
    std::vector<std::string> shutdown_lines;
  };
  // Three outcomes: with nothing listed, reason 0 is logged and both calls succeed; an
  // explorer.exe holder makes shutdown fail with WindowsExplorer and log nothing; a nonzero reboot
  // reason is logged and shutdown still succeeds, yet the holder keeps running.
  const Case cases[] = {
      {"nothing holds", "", false, false, {"Reboot reason 0"}},
      {"explorer holds", "explorer.exe", false, true, {}},
      {"reboot reason", "app.exe", true, false, {"Reboot reason 1"}},
  };
  for (const Case& c : cases) {
    const fs::path data = file(c.name + ".dat");
    std::uint32_t pid = 0;
    if (!c.holder.empty()) {
      pid = holders.start(dir() / c.name / c.holder, "hold ../" + c.name + ".dat\n");
      ASSERT_NE(pid, 0u) << c.name;
    }
    std::optional<platform::faults::ScopedFault> fault;
    // Makes reboot_reasons report 1 for this case only; the optional keeps the fault armed until
    // the end of the loop body.
    if (c.reboot_fault) fault.emplace("restart_manager.reboot_reasons", 1);

    LogCapture log;
    auto session = check_locking_processes({data});
    ASSERT_TRUE(session) << c.name;
    EXPECT_EQ(session->processes.size(), c.holder.empty() ? 0u : 1u) << c.name;
    const auto listing = logged(log);
    // With nothing to list, one attempt is enough; a held file costs exactly one extra attempt
    // after the more-data answer.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "RMList attempt: 0"), 1) << c.name;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "RMList attempt: 1"), c.holder.empty() ? 0 : 1)
        << c.name;

    LogCapture shutdown_log;
    auto shutdown = shutdown_locking_processes(*session);
    if (c.explorer_error) {
      ASSERT_FALSE(shutdown) << c.name;
      EXPECT_TRUE(shutdown.error().is<Error::WindowsExplorer>()) << c.name;
    } else {
      EXPECT_TRUE(shutdown) << c.name;
      EXPECT_TRUE(restart_processes(*session)) << c.name;
    }
    EXPECT_EQ(logged(shutdown_log), c.shutdown_lines) << c.name;
    // Both held cases leave the holder alive: explorer.exe because shutdown refuses, app.exe
    // because of the reboot reason.
    if (pid != 0) {
      EXPECT_TRUE(testing::process_running(pid)) << c.name;
    }
  }
}

TEST_F(ProcessesTest, KillsAPreviewHostAndListsAgainWithoutTheRuntimeLibraries) {
  // Provisions the system programs under the machine root before anything is killed.
  ASSERT_TRUE(platform::provision_system_programs(machine.root()));
  const fs::path icon = file("Qdlogo.ico");
  // Five of these are expected to be dropped from the lock list: the three runtime libraries and
  // the two qd-prefixed extension files. mymsvcp140.dll only ends like a runtime name, so it
  // stays.
  std::vector<fs::path> files = {file("msvcp140.dll"), icon, file("vcruntime140.dll"),
                                 file("vcruntime140_1.dll"), file("qdshellext.dll"),
                                 file("qds_packing.dll"), file("mymsvcp140.dll")};
  // prevhost.exe holds the icon and one runtime library; the check is expected to kill it rather
  // than return it in the session.
  const std::uint32_t pid = holders.start(dir() / "host" / "prevhost.exe", "hold ../Qdlogo.ico\nhold ../msvcp140.dll\n");
  ASSERT_NE(pid, 0u);

  LogCapture log;
  auto session = check_locking_processes(files);
  ASSERT_TRUE(session) << fmt_error(session.error());
  EXPECT_FALSE(testing::process_running(pid));
  // After the kill, the session is rebuilt over the reduced list, in input order, and nothing
  // holds those files any more.
  EXPECT_EQ(session->files, (std::vector<fs::path>{icon, dir() / "mymsvcp140.dll"}));
  EXPECT_TRUE(session->processes.empty());
  const auto messages = logged(log);
  // Gives the index of the first matching line, or messages.size() when the line is absent, which
  // is why the killing line is first asserted present.
  const auto at = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) - messages.begin();
  };
  const std::string killing = "Killing process prevhost.exe with pid " + std::to_string(pid);
  ASSERT_LT(at(killing), static_cast<long>(messages.size()));
  EXPECT_LT(at(killing), at("prevhost.exe process killed"));
  EXPECT_LT(at("prevhost.exe process killed"), at("Closing RestartManager session"));
  // The expected order is: kill, close the first session, then register the reduced list in a
  // second session, hence two session starts.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "starting RestartManager session"), 2);
  EXPECT_LT(at("Closing RestartManager session"),
            at("Register executables " + std::string("[\"") + icon.string() + "\", \"" +
               (dir() / "mymsvcp140.dll").string() + "\"] to RestartManager"));
}

TEST_F(ProcessesTest, SessionFailuresAreRestartManagerErrors) {
  // expected_code is the injected Windows code as an HRESULT read as a signed 32-bit value: 5
  // becomes 0x80070005, which is -2147024891, and 234 becomes 0x800700EA, which is -2147024662.
  struct Case {
    std::string fault;
    std::int32_t code;
    int count;
    std::int32_t expected_code;
    std::string message;
  };
  const Case cases[] = {
      {"restart_manager.start_session", 5, -1, -2147024891, "Could not start session"},
      {"restart_manager.register_resources", 5, -1, -2147024891, "Could not register resources"},
      {"restart_manager.get_list", 5, -1, -2147024891, "Could not get list"},
      // Three answers that more data is available: never an empty list.
      {"restart_manager.get_list", 234, 3, -2147024662, "Could not get list"},
  };
  const fs::path data = file("data.bin");
  for (const Case& c : cases) {
    platform::faults::ScopedFault fault(c.fault, c.code, c.count);
    LogCapture log;
    auto session = check_locking_processes({data});
    ASSERT_FALSE(session) << c.fault;
    const auto* rm = session.error().get<Error::RestartManager>();
    ASSERT_NE(rm, nullptr) << c.fault;
    EXPECT_EQ(rm->code, c.expected_code) << c.fault;
    EXPECT_EQ(rm->message, c.message) << c.fault;
    const auto messages = logged(log);
    // No case gets as far as finishing the list, so the finishing line must be absent every time.
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "Finished getting RM list"), messages.end());
    // A started session is ended on the way out, one that never started is not.
    const bool started = c.fault != "restart_manager.start_session";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Closing RestartManager session"),
              started ? 1 : 0)
        << c.fault;
  }
}

// The session is dropped at the end of the block while the end call is set to fail; the failure
// only shows as the last log line, with code 6 appearing as 0x80070006.
TEST_F(ProcessesTest, AFailedEndIsLoggedOnly) {
  const fs::path data = file("data.bin");
  LogCapture log;
  {
    auto session = start_rm_session({data});
    ASSERT_TRUE(session);
    platform::faults::inject("restart_manager.end_session", 6, 1);
  }
  const auto messages = logged(log);
  EXPECT_EQ(messages.back(), "Could not end RM session: The handle is invalid. (0x80070006)");
}

TEST_F(ProcessesTest, AProcessThatIsNoLongerTheListedOneIsNotKilled) {
  const fs::path calls = dir() / "taskkill-calls.txt";
  // taskkill is replaced by a script that records each call in a file, so an absent file proves it
  // never ran.
  testing::plant_system_program("taskkill.exe", "record " + calls.string() + "\nexit 0\n");
  const std::uint32_t pid = holders.start(dir() / "app.exe", "");
  ASSERT_NE(pid, 0u);
  // The real start time lets the test pass both a matching value and one lowered by 10'000'000.
  const auto started = platform::process_start_time(pid);
  ASSERT_TRUE(started);

  LogCapture log;
  // Listed earlier under the same id, but started at another time.
  EXPECT_TRUE(kill_process("app.exe", pid, *started - 10'000'000));
  // An id that no process has.
  EXPECT_TRUE(kill_process("gone.exe", 0x7FFFFFF0u, *started));
  EXPECT_TRUE(testing::process_running(pid));
  // Neither mismatched call reached taskkill; both were logged as already ended and still returned
  // success.
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_EQ(logged(log), (std::vector<std::string>{
                             "Killing process app.exe with pid " + std::to_string(pid),
                             "Process app.exe with pid " + std::to_string(pid) + " has already ended",
                             "Killing process gone.exe with pid 2147483632",
                             "Process gone.exe with pid 2147483632 has already ended",
                         }));

  // The listed process itself is handed to taskkill.
  EXPECT_TRUE(kill_process("app.exe", pid, *started));
  // With both id and start time matching, taskkill is called exactly once with /PID, the id and
  // /F.
  const auto recorded = testing::recorded_calls(calls);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arguments, (std::vector<std::string>{"/PID", std::to_string(pid), "/F"}));
  EXPECT_EQ(log.messages(kTarget).back(), "app.exe process killed");
}

// Two holders of one file; the planted taskkill fails for the first id and succeeds for the other,
// as the two log lines checked at the end show.
TEST_F(ProcessesTest, TerminateTriesEveryProcessAndPausesAfterEach) {
  const fs::path data = file("data.bin");
  const std::uint32_t first = holders.start(dir() / "one" / "first.exe", "hold ../data.bin\n");
  const std::uint32_t second = holders.start(dir() / "two" / "second.exe", "hold ../data.bin\n");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  const fs::path calls = dir() / "taskkill-calls.txt";
  testing::plant_system_program(
      "taskkill.exe", "record " + calls.string() + "\nwhen-arg " + std::to_string(first) +
                          "\nexit 1\nalways\nexit 0\n");
  auto session = check_locking_processes({data});
  ASSERT_TRUE(session);
  ASSERT_EQ(session->processes.size(), 2u);

  // PauseRecorder collects each pause that terminate_processes asks for.
  platform::PauseRecorder pauses;
  LogCapture log;
  auto result = terminate_processes(*session);
  // One failed kill makes the whole call fail with code -1, yet the second process is still tried
  // and a pause follows each attempt, failed or not: two processes give {3s, 3s}.
  ASSERT_FALSE(result);
  const auto* rm = result.error().get<Error::RestartManager>();
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->code, -1);
  EXPECT_EQ(rm->message, "Encountered error in terminating process(es)");
  EXPECT_EQ(pauses.pauses(), (std::vector<std::chrono::milliseconds>{3s, 3s}));
  const auto recorded = testing::recorded_calls(calls);
  ASSERT_EQ(recorded.size(), 2u);
  // taskkill is called in the session's list order.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].arguments,
              (std::vector<std::string>{"/PID", std::to_string(session->processes[i].id), "/F"}));
  }
  EXPECT_TRUE(log.contains("Could not terminate process first.exe: Executed command taskkill returned non-zero: 1"));
  EXPECT_TRUE(log.contains("second.exe process killed"));
}

// An idle file lists nothing, so terminating succeeds without any pause.
TEST_F(ProcessesTest, TerminateOfNothingListedDoesNothing) {
  auto session = check_locking_processes({file("idle.dat")});
  ASSERT_TRUE(session);
  platform::PauseRecorder pauses;
  EXPECT_TRUE(terminate_processes(*session));
  EXPECT_TRUE(pauses.pauses().empty());
}

// Two holders share the name A.exe and the result keeps one of them; sorting is by byte value, so
// uppercase A comes before b.
TEST_F(ProcessesTest, LockingProcessNamesAreSortedAndDistinct) {
  file("data.bin");
  ASSERT_NE(holders.start(dir() / "b" / "b.exe", "hold ../data.bin\n"), 0u);
  ASSERT_NE(holders.start(dir() / "a1" / "A.exe", "hold ../data.bin\n"), 0u);
  ASSERT_NE(holders.start(dir() / "a2" / "A.exe", "hold ../data.bin\n"), 0u);
  // missing.dll is not in the folder and is expected to be passed over without failing the call.
  const std::vector<std::string> names = {"missing.dll", "data.bin"};
  LogCapture log;
  auto listed = list_locking_processes(names, dir());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"A.exe", "b.exe"}));
  // The session is closed before the names are returned.
  EXPECT_EQ(log.messages(kTarget).back(), "RestartManager session closed");
}

TEST_F(ProcessesTest, RuntimeFilesAreDroppedByTheirWholeLastComponent) {
  const std::vector<Path> files = {
      "C:\\x\\msvcp140.dll", "C:\\x\\mymsvcp140.dll", "C:\\x\\MSVCP140.DLL", "/i/vcruntime140_1.dll",
      "/i/Qdlogo.ico",       "qdshellext.dll",        "/i/vcruntime140.dll", "/i/qds_packing.dll",
      "/i/qds_packing.dll.bak"};
  EXPECT_EQ(drop_runtime_files_from_lock_list(files),
            (std::vector<Path>{"C:\\x\\mymsvcp140.dll", "C:\\x\\MSVCP140.DLL", "/i/Qdlogo.ico",
                               "/i/qds_packing.dll.bak"}));
}

// app_name is a fixed array of 256 UTF-16 units; a full array with no nul gives all 256
// characters.
TEST_F(ProcessesTest, NamesAreTheWholeArrayWithoutNuls) {
  platform::RmProcessInfo full;
  full.process_id = 7;
  full.process_start_time = 99;
  full.app_name.fill(u'a');
  const LockingProcess whole = locking_process_from(full);
  EXPECT_EQ(whole, (LockingProcess{7, std::string(256, 'a'), 99}));

  platform::RmProcessInfo gaps;
  // Nul units anywhere are skipped rather than ending the name, so the z at index 200 is kept; the
  // lone surrogate 0xD800 becomes U+FFFD, bytes EF BF BD in UTF-8.
  const std::u16string units(u"ab\0c\xD800" u"d", 6);
  std::copy(units.begin(), units.end(), gaps.app_name.begin());
  gaps.app_name[200] = u'z';
  EXPECT_EQ(locking_process_from(gaps).name, "abc\xEF\xBF\xBD" "dz");
}

// The debug form escapes quotes and backslashes in names and leaves out the start time.
TEST_F(ProcessesTest, DebugForms) {
  const std::vector<LockingProcess> list = {{4711, "a \"b\"\\c.exe", 99}, {12, "d.exe", 0}};
  EXPECT_EQ(locking_processes_debug(list), "[(4711, \"a \\\"b\\\"\\\\c.exe\"), (12, \"d.exe\")]");
  EXPECT_EQ(locking_processes_debug({}), "[]");
}

}  // namespace
}  // namespace installer
