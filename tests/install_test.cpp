// The install run and its rollback on fresh machines with the demo release.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.hpp"
#include "install.hpp"
#include "platform/faults.hpp"
#include "support/files.hpp"
#include "support/release_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

const fs::path kSourceDir = INSTALLER_RELEASE_SOURCE_DIR;

bool logged(const LogCapture& log, std::string_view message) { return log.contains(message); }

class InstallRun : public ::testing::Test {
 protected:
  testing::ReleaseMachine machine_;
};

TEST_F(InstallRun, ACleanInstallPutsTheReleaseInPlace) {
  const InstallConfig config = machine_.config();
  LogCapture log;
  auto result = install_with_rollback(clone_install_config(config));
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  for (const auto& name : config.files) {
    ASSERT_EQ(read_all(join_name(config.install_dir, name)), read_all(join_name(kSourceDir / "program", name)))
        << name;
  }
  const std::string record = read_all(config.install_dir / "install_config.json");
  EXPECT_EQ(record.rfind("{\n  \"application_name\": \"Pellora\",\n  \"installer_name\": \"pellora2026.1.exe\",", 0),
            0u);
  EXPECT_NE(record.back(), '\n');
  const fs::path copy = config.install_dir / "installer" / "pellora2026.1.exe";
  EXPECT_EQ(read_all(copy), read_all(machine_.executable()));
  EXPECT_EQ(machine_.uninstall_value("UninstallString"), "\"" + copy.string() + "\" -u");
  EXPECT_EQ(machine_.uninstall_value("NoModify"), "0");
  EXPECT_EQ(machine_.uninstall_value("NoRepair"), "1");
  EXPECT_EQ(machine_.uninstall_value("Patch"), "0");
  EXPECT_EQ(read_all(config.install_dir / "Extras" / "extras" / "readme.txt"), "Extras of the release.\n");
  EXPECT_TRUE(logged(log, "Creating install folder " + (config.install_dir / "installer").string()));
  EXPECT_TRUE(logged(log, "Copying archives to install dir"));
  EXPECT_FALSE(logged(log, "Rollback installation"));
}

}  // namespace
}  // namespace installer
