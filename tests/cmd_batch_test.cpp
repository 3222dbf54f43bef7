// Batch files run by the cmd stand-in: the part of the batch language that the
// installer's scripts use, and Windows's lines for everything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "platform/system_programs.hpp"
#include "support/files.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

class CmdBatch : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }

  // Writes the batch text (lines joined with CR LF) and runs it with the arguments.
  platform::ProcessOutput run(const std::vector<std::string>& lines,
                              const std::vector<std::string>& args = {}) {
    std::ofstream out(batch(), std::ios::binary);
    for (const auto& line : lines) out << line << "\r\n";
    out.close();
    platform::ProcessOptions options;
    options.program = platform::system_program("cmd");
    options.arguments = {"/c", batch().string()};
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    auto result = platform::run_process(options);
    EXPECT_TRUE(result);
    return result ? *result : platform::ProcessOutput{};
  }
  fs::path batch() const { return root() / "test script.bat"; }
};

TEST_F(CmdBatch, VariablesArithmeticLabelsAndConditions) {
  const auto out = run({
      "@echo off",
      "set count=3",
      "set \"Text=a b\"",
      ":loop",
      "if %count%==0 goto :done",
      "set /a count=%count%-1",
      "echo %COUNT% %text% %undefined%.",
      "goto loop",
      ":done",
      "set /a x=(2+3)*4/2%%7",
      "echo x=%x% 100%%",
      "if /i ABC==abc echo same without case",
      "if not [%2] == [] (echo second: %~2)",
      "if [%3] == [] echo no third",
      "echo first=%~1 raw=%1",
      "exit /b 7",
      "echo never",
  }, {"one", "two words"});
  EXPECT_EQ(out.stdout_bytes,
            "2 a b .\r\n1 a b .\r\n0 a b .\r\nx=3 100%\r\nsame without case\r\n"
            "second: two words\r\nno third\r\nfirst=one raw=one\r\n");
  EXPECT_EQ(out.exit_code, 7);
}

TEST_F(CmdBatch, FilesFoldersAndBackslashes) {
  const fs::path dir = root() / "d";
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  std::ofstream(dir / "full" / "f.txt") << "x";
  std::ofstream(dir / "gone.txt") << "x";
  const std::string d = dir.string();
  const auto out = run({
      "@echo off",
      "if exist \"%~1\\gone.txt\" echo there",
      "del /q /f \"%~1\\gone.txt\"",
      "if not exist \"%~1\\gone.txt\" echo deleted",
      "timeout /t 0 /nobreak > nul",
      "rmdir \"%~1\\empty\"",
      "rmdir \"%~1\\full\"",
      "rmdir \"%~1\\missing\"",
      "frobnicate now",
  }, {d});
  EXPECT_EQ(out.stdout_bytes, "there\r\ndeleted\r\n");
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "full" / "f.txt"));
  EXPECT_EQ(out.stderr_bytes,
            "The directory is not empty.\r\nThe system cannot find the file specified.\r\n"
            "'frobnicate' is not recognized as an internal or external command,\r\n"
            "operable program or batch file.\r\n");
}

TEST_F(CmdBatch, ABatchFileThatDeletesItselfReadsNoFurtherLine) {
  const auto out = run({"@echo off", "echo %~f0", "del \"%~f0\"", "echo after"});
  EXPECT_EQ(out.stdout_bytes, fs::canonical(root()).string() + "/test script.bat\r\n");
  EXPECT_FALSE(fs::exists(batch()));
}

// Commands joined with "&" run in turn; an "&" in quotes or in an argument
// given in quotes is text. The rest of a line runs after its first command has
// deleted the batch file: that is how a script removes itself and its folder.
TEST_F(CmdBatch, CommandsJoinedOnOneLine) {
  const fs::path folder = root() / "own folder";
  fs::create_directories(folder);
  const fs::path script = folder / "s.bat";
  std::ofstream(script, std::ios::binary)
      << "@echo off\r\necho one & echo \"two & three\"\r\nif not [%1] == [] (echo %1 & echo four)\r\n"
         "del \"%~f0\" & rmdir \"%~dp0\"\r\necho never\r\n";
  platform::ProcessOptions options;
  options.program = platform::system_program("cmd");
  options.arguments = {"/c", script.string(), "a&b"};
  auto out = platform::run_process(options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "one\r\n\"two & three\"\r\n\"a&b\"\r\nfour\r\n");
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace installer
