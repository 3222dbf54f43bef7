// The background copy of the installer: its outcome, its cancel, and what a
// cancelled copy leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "background_copy.hpp"
#include "platform/faults.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Fault injection is process-wide state, so it is cleared before and after each test; a fault
// armed in one test cannot reach the next.
class BackgroundCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }
  testing::TempDir dir_;
};

TEST_F(BackgroundCopyTest, CopiesAndAnswersTheByteCount) {
  std::ofstream(dir_ / "from.exe", std::ios::binary) << std::string(2 << 20, 'c');
  auto copy = BackgroundCopy::start(dir_ / "from.exe", dir_ / "to.exe");
  auto outcome = copy.join();
  ASSERT_TRUE(outcome);
  // join gives a nested outcome: first whether one is present, then whether the copy succeeded,
  // and then the byte count, here 2 << 20 = 2097152.
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(**outcome, 2u << 20);
  EXPECT_EQ(testing::read_all(dir_ / "to.exe"), std::string(2 << 20, 'c'));
}

TEST_F(BackgroundCopyTest, AFailedCopyIsItsOwnOutcome) {
  platform::faults::ScopedFault fault("fs.copy_file", EACCES, 1);
  std::ofstream(dir_ / "from.exe") << "x";
  auto copy = BackgroundCopy::start(dir_ / "from.exe", dir_ / "to.exe");
  auto outcome = copy.join();
  ASSERT_TRUE(outcome);
  // The copy's failure is the inner error of a present outcome, and no target file is left behind.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().code, EACCES);
  EXPECT_FALSE(fs::exists(dir_ / "to.exe"));
}

TEST_F(BackgroundCopyTest, CancelAndDiscardLeavesNothingOfTheCopy) {
  // Large enough to be cancelled on the way, or copied first: either way
  // nothing of it stays.
  std::ofstream(dir_ / "from.exe", std::ios::binary) << std::string(24 << 20, 'b');
  auto copy = BackgroundCopy::start(dir_ / "from.exe", dir_ / "to.exe");
  copy.cancel_and_discard();
  // After the cancel, started() is false, and the folder holds only the source at its full 24 <<
  // 20 = 25165824 bytes.
  EXPECT_FALSE(copy.started());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"from.exe"});
  EXPECT_EQ(fs::file_size(dir_ / "from.exe"), 24u << 20);
}

TEST_F(BackgroundCopyTest, NothingStartedJoinsAtOnce) {
  // A default-constructed copy joins at once with zero bytes, and discarding it is allowed.
  BackgroundCopy none;
  auto outcome = none.join();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, 0u);
  none.cancel_and_discard();
}

}  // namespace
}  // namespace installer
