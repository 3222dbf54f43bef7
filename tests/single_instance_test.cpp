// The single-instance mutex between this process and scripted programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "single_instance.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// The mutex name shared by this process and the child programs it starts.
constexpr const char* kName = "pellora-2026.1.0";

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Clearing before and after keeps an injected mutex fault from reaching another test.
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }

  // What a second installer finds: a child that tries to take the mutex.
  std::string child_sees(const std::string& name = kName) {
    // The child tries to take the named mutex and prints "mutex exists" or "mutex created". Its
    // output is only read once it has finished, and an empty string stands for a failed start.
    const fs::path program = machine.scratch() / "second.exe";
    testing::plant_scripted_program(program, "mutex " + name + "\n");
    platform::ProcessOptions options;
    options.program = program;
    auto run = platform::run_process(options);
    EXPECT_TRUE(run);
    return run ? run->stdout_bytes : std::string();
  }

  testing::FreshMachineRoot machine;
};

TEST_F(SingleInstanceTest, OneHolderAtATime) {
  {
    // Taking the free mutex gives holds() and no failure.
    SingleInstance first = acquire_single_instance(kName);
    EXPECT_TRUE(first.holds());
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(child_sees(), "mutex exists\n");
    // A second attempt, even from the same process, gets no handle. Being held elsewhere does not
    // count as a failure.
    const SingleInstance second = acquire_single_instance(kName);
    EXPECT_FALSE(second.handle.has_value());
    EXPECT_FALSE(second.failed);
  }
  // Released with the record: the next start takes it.
  EXPECT_EQ(child_sees(), "mutex created\n");
}

TEST_F(SingleInstanceTest, ARunningHolderKeepsItUntilItEnds) {
  testing::HolderProcesses holders;
  const fs::path program = machine.scratch() / "first.exe";
  // Returns 0 when the holder could not be started.
  const std::uint32_t pid = holders.start(program, std::string("mutex ") + kName + "\n");
  ASSERT_NE(pid, 0u);
  {
    LogCapture log;
    const SingleInstance instance = acquire_single_instance(kName);
    EXPECT_FALSE(instance.handle.has_value());
    EXPECT_FALSE(instance.failed);
    // Losing to another holder is normal and logs nothing.
    EXPECT_TRUE(log.messages("installer::single_instance").empty());
  }
  // SIGKILL ends the holder without any cleanup of its own, so the test checks that the mutex is
  // freed when its owner dies.
  platform::ProcessOptions kill;
  kill.program = "/bin/kill";
  kill.arguments = {"-KILL", std::to_string(pid)};
  ASSERT_TRUE(platform::run_process(kill));
  // The check waits for the process to be gone before trying again, since the kill takes effect
  // asynchronously.
  ASSERT_TRUE(testing::wait_until([&] { return !testing::process_running(pid); }));
  EXPECT_TRUE(acquire_single_instance(kName).holds());
}

TEST_F(SingleInstanceTest, FailuresAreLoggedAndRecorded) {
  struct Case {
    std::string name;
    std::optional<std::int32_t> fault;
    std::string logged;
  };
  // The first row forces a failure through a fault. The second uses an empty name with no fault
  // and expects the error that name produces itself. Both must log exactly one line.
  const Case cases[] = {
      {kName, 5, "Error at creating Mutex: Windows API: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }"},
      {"", std::nullopt,
       "Error at creating Mutex: Windows API: Error { code: HRESULT(0x8007007B), message: \"The filename, directory "
       "name, or volume label syntax is incorrect.\" }"},
  };
  for (const Case& c : cases) {
    // Held in an optional so a fault exists only for rows that ask for one, and ends with the
    // iteration.
    std::optional<platform::faults::ScopedFault> fault;
    if (c.fault) fault.emplace("mutex.create", *c.fault, 1);
    LogCapture log;
    const SingleInstance instance = acquire_single_instance(c.name);
    EXPECT_FALSE(instance.handle.has_value());
    EXPECT_TRUE(instance.failed);
    EXPECT_EQ(log.messages("installer::single_instance"), std::vector<std::string>{c.logged});
  }
}

// A run works only with both locks, its level's and the release's. Refused by
// either, it holds neither: the next installer of its level is not kept out
// by one that only shows that another installer works.
TEST_F(SingleInstanceTest, TheInstanceLocksAreHeldBothOrNone) {
  constexpr const char* kRelease = "pellora-2026.1";
  enum class Other { Nobody, HoldsTheLevel, HoldsTheRelease, TheReleaseFails };
  struct Case {
    const char* name;
    Other other;
    bool holds;
    bool release_failed;
    bool level_taken;    // as the next installer finds it
    bool release_taken;
  };
  const Case cases[] = {
      {"nobody else", Other::Nobody, true, false, true, true},
      {"the level's lock held", Other::HoldsTheLevel, false, false, true, false},
      {"the release's lock held", Other::HoldsTheRelease, false, false, false, true},
      {"the release's lock fails", Other::TheReleaseFails, false, true, false, false},
  };
  // What a child prints, given whether the lock was already held when it tried.
  const auto seen = [](bool taken) { return taken ? "mutex exists\n" : "mutex created\n"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other holder lives in this process for one iteration and is released before the next
    // case.
    std::optional<SingleInstance> held;
    if (c.other == Other::HoldsTheLevel) held = acquire_single_instance(kName);
    if (c.other == Other::HoldsTheRelease) held = acquire_single_instance(kRelease);
    std::optional<platform::faults::ScopedFault> fault;
    if (c.other == Other::TheReleaseFails) fault.emplace("mutex.create", 5, 1, 1);
    const InstanceLocks locks = acquire_instance_locks(kName, kRelease);
    // Holds only when both locks were taken.
    EXPECT_EQ(locks.holds(), c.holds);
    EXPECT_EQ(locks.release.failed, c.release_failed);
    // The children run while locks and held are still alive. In "the level's lock held", the level
    // is reported taken only because held owns it, and the release lock is free again, so it was
    // released when the level lock was refused.
    EXPECT_EQ(child_sees(kName), seen(c.level_taken));
    EXPECT_EQ(child_sees(kRelease), seen(c.release_taken));
  }
}

}  // namespace
}  // namespace installer
