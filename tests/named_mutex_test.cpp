/*
 * Tests create_mutex, the named lock that results report through a handle and a Win32-style
 * last_error, on a fresh machine root. The cases cover holding within one process and against a
 * second process started from a scripted program, release when the holder ends abnormally, how
 * names map to lock files under Platform/Sessions, name-length limits, and injected faults. A
 * create of a name already held still returns a valid handle, with kAlreadyExists set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/faults.hpp"
#include "platform/named_mutex.hpp"
#include "platform/process.hpp"
#include "platform/win32_codes.hpp"
#include "support/fresh_machine.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::create_mutex;
using testing::FreshMachineRoot;

// What create_mutex reports, next to a valid handle, when the name is already held.
constexpr std::uint32_t kAlreadyExists = platform::win32::kErrorAlreadyExists;

// Each test gets its own FreshMachineRoot, so locks from one test cannot be seen by another.
class NamedMutexTest : public ::testing::Test {
 protected:
  // Asks another process to create the mutex; returns what it wrote.
  std::string other_process_creates(const std::string& name) {
    // The scripted program prints "mutex exists" or "mutex created". A failed launch returns its
    // error text instead, so it shows in the failed comparison.
    const fs::path program = machine.scratch() / "other";
    testing::plant_scripted_program(program, "mutex " + name + "\n");
    platform::ProcessOptions options;
    options.program = program;
    auto out = platform::run_process(options);
    return out ? out->stdout_bytes : "could not run: " + platform::os_error_text(out.error());
  }

  FreshMachineRoot machine;
};

TEST_F(NamedMutexTest, CreatorHoldsItUntilItClosesTheHandle) {
  auto first = create_mutex("pellora-2026.1.0");
  ASSERT_TRUE(first.handle.valid());
  EXPECT_EQ(first.last_error, 0u);

  // A second create in the same process opens the held lock rather than taking it.
  auto second = create_mutex("pellora-2026.1.0");
  EXPECT_TRUE(second.handle.valid());
  EXPECT_EQ(second.last_error, kAlreadyExists);
  // Closing the second handle returns 0 and leaves the first one holding the lock.
  EXPECT_EQ(second.handle.close(), 0u);

  EXPECT_EQ(first.handle.close(), 0u);
  EXPECT_FALSE(first.handle.valid());
  auto third = create_mutex("pellora-2026.1.0");
  EXPECT_EQ(third.last_error, 0u);
}

// The lock is released when held goes out of scope, before the second run.
TEST_F(NamedMutexTest, RefusedToASecondProcessAndFreeAfterRelease) {
  {
    auto held = create_mutex("pellora-2026.1.0");
    ASSERT_EQ(held.last_error, 0u);
    EXPECT_EQ(other_process_creates("pellora-2026.1.0"), "mutex exists\n");
  }
  EXPECT_EQ(other_process_creates("pellora-2026.1.0"), "mutex created\n");
}

TEST_F(NamedMutexTest, ReleasedByTheKernelWhenTheHolderDies) {
  const fs::path program = machine.scratch() / "holder";
  // The holder takes the lock, touches ready, sleeps and then aborts without closing anything.
  // Waiting for ready makes sure the lock is held before it is checked.
  testing::plant_scripted_program(program,
                                  "mutex single\ntouch ready\nsleep 300\nabort\n");
  platform::ProcessOptions options;
  options.program = program;
  options.working_directory = machine.scratch();  // where a core dump would go
  ASSERT_TRUE(platform::start_process(options));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(machine.scratch() / "ready"); }));
  EXPECT_EQ(create_mutex("single").last_error, kAlreadyExists);
  // The holder ends abnormally without closing anything.
  EXPECT_TRUE(testing::wait_until([] { return create_mutex("single").last_error == 0; }));
}

TEST_F(NamedMutexTest, NamesStayInsideTheLockFolderAndStayDistinct) {
  // Names with separators, dots, a percent-escape, case pairs and 250 slashes against 249 slashes
  // plus "x". Every handle is kept in held, so each create must find its own name free.
  const std::string names[] = {"../../escape", "a/b", "a%2Fb", "back\\slash", ".", "..",
                               "Pellora",      "pellora", std::string(250, '/'),
                               std::string(249, '/') + "x"};
  std::vector<platform::NamedMutex> held;
  for (const auto& name : names) {
    auto r = create_mutex(name);
    ASSERT_EQ(r.last_error, 0u) << name;  // no two names share a lock
    held.push_back(std::move(r.handle));
  }
  const fs::path locks = machine.root() / "Platform" / "Sessions";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(machine.root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Every lock file must lie exactly two folders below Platform/Sessions.
    EXPECT_EQ(entry.path().parent_path().parent_path().parent_path(), locks) << entry.path();
  }
  // One lock file per name, and nothing written above the machine root.
  EXPECT_EQ(files, std::size(names));
  EXPECT_FALSE(fs::exists(machine.root().parent_path() / "escape.lock"));
}

TEST_F(NamedMutexTest, RejectsEmptyAndOverlongNames) {
  auto empty = create_mutex("");
  EXPECT_FALSE(empty.handle.valid());
  // The empty name and a 261-character name are refused, with different errors; 260 characters is
  // still accepted.
  EXPECT_EQ(empty.last_error, platform::win32::kErrorInvalidName);
  auto long_name = create_mutex(std::string(261, 'x'));
  EXPECT_FALSE(long_name.handle.valid());
  EXPECT_EQ(long_name.last_error, platform::win32::kErrorFilenameExcedRange);
  EXPECT_EQ(create_mutex(std::string(260, 'x')).last_error, 0u);
}

TEST_F(NamedMutexTest, InjectedFaults) {
  {
    // Makes create fail with error 5 only while fault is in scope; the next create of "x"
    // succeeds.
    platform::faults::ScopedFault fault("mutex.create", 5);
    auto r = create_mutex("x");
    EXPECT_FALSE(r.handle.valid());
    EXPECT_EQ(r.last_error, 5u);
  }
  auto r = create_mutex("x");
  ASSERT_EQ(r.last_error, 0u);
  platform::faults::ScopedFault fault("mutex.close", 6);
  // The injected close error is returned, yet the handle is invalid and the lock is free
  // afterwards.
  EXPECT_EQ(r.handle.close(), 6u);
  EXPECT_FALSE(r.handle.valid());
  EXPECT_EQ(create_mutex("x").last_error, 0u);  // released all the same
}

}  // namespace
}  // namespace installer
