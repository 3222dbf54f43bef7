/*
 * Tests the COM and console wrappers: apartment initialization counted per thread, security setup
 * that takes effect once per process, and injected faults that replace the returned codes. The
 * apartment tests run on fresh threads so the calling thread's state stays untouched.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com.hpp"
#include "platform/console.hpp"
#include "platform/faults.hpp"
#include "platform/win32_codes.hpp"

namespace installer {
namespace {

namespace com = platform::com;
namespace win32 = platform::win32;

TEST(ComTest, ApartmentsCountPerThread) {
  std::thread([] {
    EXPECT_EQ(com::initialize(com::Apartment::Multithreaded), win32::kSOk);
    // A repeated init of the same model succeeds with kSFalse and is counted. A different model is
    // refused while the first is active.
    EXPECT_EQ(com::initialize(com::Apartment::Multithreaded), win32::kSFalse);
    EXPECT_EQ(com::initialize(com::Apartment::SingleThreaded), win32::kRpcEChangedMode);
    // Another thread starts from nothing.
    std::thread([] {
      EXPECT_EQ(com::initialize(com::Apartment::SingleThreaded), win32::kSOk);
      com::uninitialize();
    }).join();
    // Two uninitialize calls balance the two successful inits, after which the thread can start a
    // different model.
    com::uninitialize();
    com::uninitialize();
    EXPECT_EQ(com::initialize(com::Apartment::SingleThreaded), win32::kSOk);
    com::uninitialize();
  }).join();
}

TEST(ComTest, SecurityIsSetOnce) {
  const std::int32_t first = com::initialize_security();
  // Another test in the same process may have set security first, so even the first call here may
  // already be too late.
  EXPECT_TRUE(first == win32::kSOk || first == win32::kRpcETooLate);
  EXPECT_EQ(com::initialize_security(), win32::kRpcETooLate);
}

TEST(ComTest, InjectedFaults) {
  std::thread([] {
    platform::faults::ScopedFault fault("com.initialize", win32::kEOutOfMemory);
    EXPECT_EQ(com::initialize(com::Apartment::Multithreaded), win32::kEOutOfMemory);
  }).join();
  platform::faults::ScopedFault fault("com.initialize_security", win32::kEFail);
  EXPECT_EQ(com::initialize_security(), win32::kEFail);
}

TEST(ConsoleTest, AttachesWhenStreamsAreOpen) {
  // 0 means the attach succeeded; with the fault armed, the injected code 5 is returned instead.
  EXPECT_EQ(platform::attach_parent_console(), 0u);
  platform::faults::ScopedFault fault("console.attach", 5);
  EXPECT_EQ(platform::attach_parent_console(), 5u);
}

}  // namespace
}  // namespace installer
