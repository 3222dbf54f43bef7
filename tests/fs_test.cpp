// The file operations that the runs rely on beyond plain reading and writing:
// the copy of a (possibly running) program, file identity, and the record of
// the operations asked for fault injection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

class FsOps : public ::testing::Test {
 protected:
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }
  TempDir dir_;
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FsOps, CopyReplacesTheTargetThroughANewFileAndKeepsTheMode) {
  const std::string content(3 * (1 << 20) + 17, 'x');
  write(at("from.exe"), content);
  fs::permissions(at("from.exe"), fs::perms(0750));
  write(at("to.exe"), "old");
  struct stat before {};
  ASSERT_EQ(::stat(at("to.exe").c_str(), &before), 0);

  auto copied = platform::copy_file(at("from.exe"), at("to.exe"));
  ASSERT_TRUE(copied) << platform::os_error_text(copied.error());
  EXPECT_EQ(*copied, content.size());
  EXPECT_EQ(testing::read_all(at("to.exe")), content);
  struct stat after {};
  ASSERT_EQ(::stat(at("to.exe").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a running program at the target is replaced, not rewritten";
  EXPECT_EQ(after.st_mode & 0777, 0750u);
  EXPECT_EQ(names(), (std::vector<std::string>{"from.exe", "to.exe"}));
}

TEST_F(FsOps, CopyOntoItselfIsRefusedAndLeavesTheFile) {
  write(at("self.exe"), "program");
  fs::create_symlink(at("self.exe"), at("link.exe"));
  for (const auto& target : {at("self.exe"), at("link.exe")}) {
    auto copied = platform::copy_file(at("self.exe"), target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, EINVAL);
    EXPECT_EQ(testing::read_all(at("self.exe")), "program");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"link.exe", "self.exe"}));
}

TEST_F(FsOps, ACancelledOrFailedCopyLeavesTheTargetAndNothingElse) {
  write(at("from.exe"), std::string(5 << 20, 'n'));
  write(at("to.exe"), "old");
  std::atomic<bool> cancel{true};
  auto cancelled = platform::copy_file(at("from.exe"), at("to.exe"), &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, ECANCELED);

  auto missing = platform::copy_file(at("missing.exe"), at("to.exe"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  {
    platform::faults::ScopedFault fault("fs.copy_file", EACCES, 1);
    auto denied = platform::copy_file(at("from.exe"), at("to.exe"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, EACCES);
  }
  EXPECT_EQ(testing::read_all(at("to.exe")), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"from.exe", "to.exe"}));
}

TEST_F(FsOps, SameFileComparesIdentity) {
  write(at("a"), "1");
  write(at("b"), "1");
  fs::create_hard_link(at("a"), at("hard"));
  EXPECT_TRUE(*platform::same_file(at("a"), at("hard")));
  EXPECT_FALSE(*platform::same_file(at("a"), at("b")));
  EXPECT_FALSE(*platform::same_file(at("a"), at("missing")));
  EXPECT_FALSE(*platform::same_file(at("a/below"), at("a")));
}

TEST_F(FsOps, OperationsAskForFaultsAndARecordingListsThem) {
  platform::faults::CallRecording recording;
  (void)platform::create_directories(at("d/e"));
  (void)platform::metadata(at("d"));
  (void)platform::list_directory(at("d"));
  (void)platform::remove_directory(at("d/e"));
  const auto calls = recording.calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"fs.create_directories", "fs.create_directories",
                                             "fs.create_directories", "fs.metadata",
                                             "fs.list_directory", "fs.remove_directory"}))
      << "the creation asks once per level it walks";

  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  write(at("f"), "x");
  const Case cases[] = {
      {"fs.create_directories", [&] { return bool(platform::create_directories(at("n"))); }},
      {"fs.remove_directory", [&] { return bool(platform::remove_directory(at("d"))); }},
      {"fs.remove_file", [&] { return bool(platform::remove_file(at("f"))); }},
      {"fs.list_directory", [&] { return bool(platform::list_directory(at("d"))); }},
      {"fs.open_read", [&] { return bool(platform::File::open_read(at("f"))); }},
      {"fs.metadata", [&] { return bool(platform::metadata(at("f"))); }},
      {"fs.metadata", [&] { return bool(platform::symlink_metadata(at("f"))); }},
      {"fs.canonicalize", [&] { return bool(platform::canonicalize(at("f"))); }},
      {"fs.same_file", [&] { return bool(platform::same_file(at("f"), at("f"))); }},
  };
  for (const auto& c : cases) {
    platform::faults::ScopedFault fault(c.name, EACCES, 1);
    EXPECT_FALSE(c.call()) << c.name;
  }
  EXPECT_TRUE(fs::exists(at("f")));
  EXPECT_TRUE(fs::exists(at("d")));
}

}  // namespace
}  // namespace installer
