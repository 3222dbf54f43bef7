// Extract mode in process: the release unpacked into one directory, and
// nothing the release puts elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.hpp"
#include "extract.hpp"
#include "payload.hpp"
#include "platform/system_programs.hpp"
#include "support/files.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// The release sources, supplied as a build definition; unpacked files are compared byte-for-byte
// with its program and resources folders.
const fs::path kSourceDir = INSTALLER_RELEASE_SOURCE_DIR;

// Counts regular files at any depth; the bool adds 0 or 1, so folders and links are not counted.
std::size_t count_files(const fs::path& dir) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
  return files;
}

class ExtractMode : public testing::MachineRootTest {
 protected:
  // The base SetUp runs first so the root exists. The ASSERT ends the test if the system programs
  // cannot be provisioned.
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }
  // The extraction target, a subfolder of the machine root.
  fs::path target() const { return root() / "x"; }
};

TEST_F(ExtractMode, UnpacksProgramFilesFoldersAndResourcesOfTheDirectory) {
  LogCapture log;
  ASSERT_TRUE(extract_all_to_directory(target()));

  for (const auto& f : PROGRAM_FILES) {
    const fs::path p = target() / std::string(f.name);
    ASSERT_TRUE(fs::is_regular_file(p)) << f.name;
    // join_name builds the source path from the entry's name.
    EXPECT_TRUE(read_all(p) == read_all(join_name(kSourceDir / "program", f.name))) << f.name;
  }
  // The resources of the installation directory, with the folders their names give.
  EXPECT_TRUE(fs::is_regular_file(target() / "Qdlogo.ico"));
  EXPECT_TRUE(fs::is_regular_file(target() / "installer_cleanup.exe"));
  EXPECT_TRUE(fs::is_regular_file(target() / "Tutorials" / "en" / "pellora_Tutorial_FirstSteps_en.pdf"));
  // An exact total, so any change in what is unpacked changes it.
  EXPECT_EQ(count_files(target()), 474U + 37U);
  // The product's folders, also the empty ones.
  EXPECT_TRUE(fs::is_directory(target() / "ZadizezuVizerovUrere"));
  EXPECT_TRUE(fs::is_directory(target() / "Reporting"));
  // Nothing for the shared data folder.
  EXPECT_FALSE(fs::exists(root() / "ProgramData" / "Quindle"));

  // The install target's messages, in the order they were logged.
  const auto messages = log.messages("installer::install");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Install redistributable");
  // Gives the position of the first equal message, or messages.size() when there is none.
  auto at = [&](std::string_view text) {
    return std::find(messages.begin(), messages.end(), text) - messages.begin();
  };
  EXPECT_LT(at("Creating installation directory structure"), at("Creating directories"));
  EXPECT_LT(at("Creating directories"), at("Directory \"styles\" created"));
  EXPECT_LT(at("Directory \"styles\" created"), at("Copying products resources"));
  EXPECT_LT(at("Copying products resources"), at("Unpacking installer file: Qdlogo.ico"));
  // No archive rows: the archive step only says so.
  EXPECT_EQ(messages.back(), "Extract archives");
  // at() equal to the size means this file was never unpacked.
  EXPECT_EQ(at("Unpacking installer file: Classification\\Electronics 1.preset"), static_cast<long>(messages.size()));
}

TEST_F(ExtractMode, ExtractingAgainRewritesEveryFile) {
  ASSERT_TRUE(extract_all_to_directory(target()));
  // Truncates two unpacked files so the second run must write them again.
  std::ofstream(target() / "Qt6Core.dll", std::ios::trunc) << "changed";
  std::ofstream(target() / "Qdlogo.ico", std::ios::trunc) << "changed";
  ASSERT_TRUE(extract_all_to_directory(target()));
  EXPECT_TRUE(read_all(target() / "Qt6Core.dll") == read_all(kSourceDir / "program" / "Qt6Core.dll"));
  EXPECT_TRUE(read_all(target() / "Qdlogo.ico") == read_all(kSourceDir / "resources" / "Qdlogo.ico"));
}

TEST_F(ExtractMode, ATargetBelowAFileFailsWithEveryPath) {
  std::ofstream(root() / "file") << "x";
  // The target lies below a regular file, so creating it fails with PathCreationErrors, whose
  // display text lists no paths.
  auto extracted = extract_all_to_directory(root() / "file" / "sub");
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().is<Error::PathCreationErrors>());
  EXPECT_EQ(fmt_error(extracted.error()), "Error while creating paths");
}

}  // namespace
}  // namespace installer
