// The disk-space figures of an installation directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "payload.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "size.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Size of the running test binary in whole KiB, rounded down.
std::uint64_t executable_kib() {
  return fs::file_size(*platform::current_executable()) / 1024;
}

TEST(FormatKib, UnitsAndTwoDecimals) {
  // Below 1024 KiB the unit is KB, below 1048576 it is MB, and above that GB, always with two
  // decimals. 1048575 KiB is 1023.999 MB, which rounds to "1024.00 MB" and does not move up to GB.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {1048576, "1.00 GB"}, {1048575, "1024.00 MB"}, {1023, "1023.00 KB"},
      {1024, "1.00 MB"},    {0, "0.00 KB"},          {1572864, "1.50 GB"},
  };
  for (const auto& [kib, text] : cases) EXPECT_EQ(format_kib(kib), text) << kib;
}

TEST(RequiredSpace, SumsFilesEachRoundedDown) {
  // An empty config still needs the executable plus a fixed 256 KiB.
  EXPECT_EQ(*required_space_kib(InstallConfig{}), executable_kib() + 256);

  InstallConfig config;
  config.files = {std::string(PROGRAM_FILES[0].name), std::string(PROGRAM_FILES[1].name)};
  Resource r;
  r.files = {std::string(RESOURCE_FILES[0].name)};
  config.resources = {r};
  Archive a;
  a.content_size = 5000;  // 4 KiB, the rest dropped
  config.archives = {a, a};
  // Each size is divided by 1024 on its own, so the remainders are dropped per file and never add
  // up to another KiB.
  const std::uint64_t expected = executable_kib() + PROGRAM_FILES[0].size / 1024 +
                                 PROGRAM_FILES[1].size / 1024 + RESOURCE_FILES[0].size / 1024 +
                                 4 + 4 + 256;
  EXPECT_EQ(*required_space_kib(config), expected);

  // One name that is not in the payload tables fails the whole sum.
  config.files.push_back("unknown.dll");
  auto failed = required_space_kib(config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_error(failed.error()), "Problem with resource: Could not find binary");
}

class SizeTest : public testing::MachineRootTest {
 protected:
  fs::path dir() const { return root() / "work"; }
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(dir());
  }
};

TEST_F(SizeTest, FreeSpaceOfRelativeAndMissingPaths) {
  LogCapture log;
  // A relative path is refused and logged, not resolved against the working directory.
  EXPECT_FALSE(free_space_kib("x"));
  EXPECT_TRUE(log.contains("path \u00B4x\u00B4 is not absolute"));
  // A folder that does not exist yet is measured through an existing ancestor.
  EXPECT_TRUE(free_space_kib(dir() / "not" / "yet"));

  // The nearest existing ancestor is the folder asked about.
  platform::faults::ScopedFault fault("folders.free_bytes", 5);
  LogCapture failed;
  EXPECT_FALSE(free_space_kib(dir() / "not" / "yet"));
  // The logged folder is dir(), the nearest existing ancestor, not the path that was asked about.
  EXPECT_TRUE(failed.contains("Error while get disk space for directory " + dir().string() +
                              ": Access is denied. (0x80070005)"));
}

TEST_F(SizeTest, FailedQueryIsUnknownNotZero) {
  platform::faults::ScopedFault fault("folders.free_bytes", 5);
  DiskSpaceInfo info;
  info.required_kib = 0;
  // Even with nothing required, a failed query means the space is neither known nor enough.
  disk_space_info(info, dir());
  EXPECT_FALSE(info.available_known);
  EXPECT_EQ(info.available_text, "-");
  EXPECT_FALSE(info.enough_space);
  EXPECT_EQ(info.required_text, "0.00 KB");
}

TEST_F(SizeTest, EnoughSpaceMeansStrictlyMore) {
  DiskSpaceInfo info;
  info.required_kib = 0;
  disk_space_info(info, dir());
  EXPECT_TRUE(info.available_known);
  EXPECT_TRUE(info.enough_space);
  // Free space equal to the requirement is not enough (other programs may
  // change the free space between the calls: try until it held still).
  bool equal_seen = false;
  // Up to 500 tries to find a moment when the free space is the same before and after the call.
  for (int attempt = 0; attempt < 500 && !equal_seen; ++attempt) {
    const auto before = free_space_kib(dir());
    // The requirement is exactly the free space, so only the strict comparison can give false.
    info.required_kib = *before;
    disk_space_info(info, dir());
    if (free_space_kib(dir()) == before) {
      equal_seen = true;
      EXPECT_FALSE(info.enough_space);
      EXPECT_EQ(info.available_text, format_kib(*before));
    }
  }
  EXPECT_TRUE(equal_seen);
}

TEST_F(SizeTest, DirectoryChecks) {
  DiskSpaceInfo info;
  // A missing folder is invalid and not writable but counts as empty.
  disk_space_info(info, dir() / "missing");
  EXPECT_FALSE(info.valid);
  EXPECT_TRUE(info.empty);
  EXPECT_FALSE(info.writable);

  disk_space_info(info, dir());
  EXPECT_TRUE(info.valid);
  EXPECT_TRUE(info.empty);
  EXPECT_TRUE(info.writable);

  // One file is enough to make the folder non-empty.
  std::ofstream(dir() / "file") << "x";
  disk_space_info(info, dir());
  EXPECT_FALSE(info.empty);
  EXPECT_TRUE(info.valid);

  // A file is not a valid directory.
  disk_space_info(info, dir() / "file");
  EXPECT_FALSE(info.valid);
  EXPECT_FALSE(info.writable);

  // The default directory counts through its first existing ancestor.
  const Path default_dir = default_install_dir();
  // The fresh root must not already contain the default folder, so the checks below go through an
  // ancestor.
  ASSERT_FALSE(fs::exists(default_dir));
  disk_space_info(info, default_dir);
  EXPECT_TRUE(info.valid);
  EXPECT_TRUE(info.writable);
  EXPECT_TRUE(info.empty);
  EXPECT_TRUE(info.available_known);
}

TEST_F(SizeTest, WritableProbe) {
  EXPECT_TRUE(is_directory_writable(dir()));
  // The probe removed its own folder, so the directory is still empty.
  EXPECT_TRUE(fs::is_empty(dir()));
  // A probe folder that is already there is not ours: no, and it stays.
  fs::create_directories(dir() / ".pellora-2026.1.0");
  EXPECT_FALSE(is_directory_writable(dir()));
  EXPECT_TRUE(fs::exists(dir() / ".pellora-2026.1.0"));
  platform::faults::ScopedFault fault("folders.create_directory", 13);
  // A forced create failure makes even the root report not writable.
  EXPECT_FALSE(is_directory_writable(root()));
}

TEST_F(SizeTest, SelectionOfProducts) {
  const Product products[] = {Product::Pellora};
  InstallConfig config;
  config.products = {Product::Pellora};
  // Builds the same config that selection_space_info is expected to compute for these products.
  config = with_resources(with_archives(with_files(std::move(config))));
  const DiskSpaceInfo info = selection_space_info(dir(), products);
  EXPECT_EQ(info.required_kib, *required_space_kib(config));
  // The product adds files beyond the executable and the fixed 256 KiB.
  EXPECT_GT(info.required_kib, executable_kib() + 256);
  EXPECT_EQ(info.required_text, format_kib(info.required_kib));
  EXPECT_TRUE(info.valid);
}

}  // namespace
}  // namespace installer
