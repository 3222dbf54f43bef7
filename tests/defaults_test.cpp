/*
 * Checks the installer's default values: the UI language picked from a list of preferred language
 * tags, the log file name built from a clock value, and the install, temp, ProgramData and log
 * paths found below a separate machine root for each test. The machine tests steer the platform
 * layer through two process-wide switches. Named faults make a system call fail with a given code,
 * and system overrides replace the preferred languages or the clock. The tests then read what was
 * logged under the defaults target to see which failures are reported and which fall back
 * silently.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.hpp"
#include "defaults.hpp"
#include "platform/faults.hpp"
#include "platform/machine.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

using platform::SystemTime;

// One row of the language table: the preferred tags in order of preference and the language that
// must be chosen.
struct LanguageCase {
  std::vector<std::string> tags;
  Language expected;
};

TEST(Defaults, LanguageFromPreferredLanguages) {
  // The rows show the rules. The first tag that maps wins, and later tags count only when earlier
  // ones are unsupported. Matching is case-sensitive, so "DE-de" is skipped. German, Spanish,
  // French and Italian match on the language part alone ("de-CH", "es-419", "fr"). Japanese needs
  // "ja-JP", and only "zh-Hans-CN" gives ZH here. An empty tag is skipped. An empty list, or one
  // where no tag maps, gives EN.
  const std::vector<LanguageCase> cases = {
      {{"de-CH", "fr-FR"}, Language::DE},
      {{"pt-BR", "fr-FR"}, Language::FR},
      {{"zh-Hant-TW", "zh-Hans-CN"}, Language::ZH},
      {{"ja"}, Language::EN},
      {{"ja-JP"}, Language::JA},
      {{"DE-de", "ko-KR"}, Language::KO},
      {{"DE-de"}, Language::EN},
      {{"zh-Hant-TW"}, Language::EN},
      {{"zh-CN"}, Language::EN},
      {{"cs-CZ", "pl-PL", "tr-TR", "it-IT"}, Language::IT},
      {{"es-419", "en-US"}, Language::ES},
      {{"ru-RU"}, Language::RU},
      {{"en-GB", "de-DE"}, Language::EN},
      {{}, Language::EN},
      {{"", "fr", "fr-CA"}, Language::FR},
  };
  for (const auto& c : cases) {
    // Prints the tag list with any failure so the failing row can be told apart.
    SCOPED_TRACE(::testing::PrintToString(c.tags));
    EXPECT_EQ(language_from_preferred(c.tags), c.expected);
  }
}

// A clock value and the exact log file name it must give.
struct StampCase {
  SystemTime time;
  std::string name;
};

TEST(Defaults, LogFileNameAtFixedClocks) {
  // The name is a fixed prefix, a dash, then day, month, year, hour, minute and second, then
  // ".log". For example {2026, 3, 7, 9, 5, 3, ...} gives 07 03 2026 09 05 03. The seventh and
  // eighth fields never appear, so 999 is not rounded into the seconds. The year is not padded, so
  // 987 gives "987".
  const std::vector<StampCase> cases = {
      {{2026, 3, 7, 9, 5, 3, 0, 6}, "Pellora20261-07032026090503.log"},
      {{2025, 12, 31, 23, 59, 58, 999, 3}, "Pellora20261-31122025235958.log"},
      {{2026, 1, 1, 0, 0, 0, 0, 4}, "Pellora20261-01012026000000.log"},
      {{987, 10, 10, 10, 10, 10, 0, 0}, "Pellora20261-1010987101010.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_file_name(c.time), c.name);
  }
  // file_time_stamp is the same stamp without the prefix or the extension.
  EXPECT_EQ(file_time_stamp({2025, 12, 31, 23, 59, 58, 0, 0}), "31122025235958");
}

// Each test gets its own machine root; faults and overrides are cleared afterwards.
class DefaultsMachineTest : public ::testing::Test {
 protected:
  // Faults and overrides are process-wide, so clearing them here keeps one test's injected failure
  // or clock out of the next test, even when that test fails.
  void TearDown() override {
    platform::faults::clear();
    platform::set_system_overrides(std::nullopt);
  }
  // Collects the messages logged under the defaults target and, along the way, fails the test if
  // any of them is not at Error level.
  std::vector<std::string> errors(const LogCapture& capture) const {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
      if (e.target == "installer::defaults") {
        EXPECT_EQ(e.level, LogLevel::Error);
        out.push_back(e.message);
      }
    }
    return out;
  }
  // A fresh root per fixture instance, so paths below it are specific to this test.
  testing::FreshMachineRoot machine_;
};

TEST_F(DefaultsMachineTest, InstallDirBelowProgramFiles) {
  LogCapture capture;
  // On success the path is the Program Files folder of the machine root plus two fixed folder
  // names, and nothing is logged.
  EXPECT_EQ(default_install_dir(), machine_.root() / "Program Files" / "Quindle" / "Pellora 2026.1");
  EXPECT_TRUE(errors(capture).empty());
}

TEST_F(DefaultsMachineTest, InstallDirWithoutProgramFilesIsEmpty) {
  LogCapture capture;
  // While the ScopedFault lives, the known-folder lookup fails with this code, so
  // default_install_dir returns an empty Path and logs one error ending with the system message
  // and the hex code.
  platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(default_install_dir(), Path());
  EXPECT_EQ(errors(capture), std::vector<std::string>{
                                 "Error while retrieving default installation dir: Access is "
                                 "denied. (0x80070005)"});
}

TEST_F(DefaultsMachineTest, FolderNamesThatAreNotUnicodeCountAsFailures) {
  // A root name holding a byte that is not valid UTF-8. Resolving the install dir then fails with
  // the 0x80070459 text below.
  const auto root = machine_.scratch() / "root-\xff";
  platform::set_machine_root(root);
  LogCapture capture;
  EXPECT_EQ(default_install_dir(), Path());
  EXPECT_EQ(errors(capture),
            std::vector<std::string>{
                "Error while retrieving default installation dir: No mapping for the Unicode "
                "character exists in the target multi-byte code page. (0x80070459)"});
  // The ProgramData fallback is the system drive's folder.
  EXPECT_EQ(program_data_dir(), root / "ProgramData");
}

TEST_F(DefaultsMachineTest, LanguageFromTheUserPreferences) {
  LogCapture capture;
  platform::SystemOverrides overrides;
  // The override replaces the system's preferred languages. "pt-BR" is unsupported, so "ko-KR" is
  // picked, as in the table.
  overrides.languages = std::vector<std::string>{"pt-BR", "ko-KR"};
  platform::set_system_overrides(overrides);
  EXPECT_EQ(system_ui_language(), Language::KO);
  EXPECT_TRUE(errors(capture).empty());
}

TEST_F(DefaultsMachineTest, LanguageWithoutPreferencesIsEnglish) {
  LogCapture capture;
  // When the language lookup fails, the result is EN and exactly one error is logged.
  platform::faults::ScopedFault fault("system.preferred_languages",
                                      static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(system_ui_language(), Language::EN);
  EXPECT_EQ(errors(capture), std::vector<std::string>{
                                 "Error while retrieving system languages: Access is denied. "
                                 "(0x80070005)"});
}

TEST_F(DefaultsMachineTest, LogFileInWindowsTempAtTheUtcClock) {
  // Windows/Temp must exist to be chosen; the next test shows the fallback when it does not.
  std::filesystem::create_directories(machine_.root() / "Windows" / "Temp");
  platform::SystemOverrides overrides;
  // The overridden clock, equal to the first row of the stamp table, so the same file name is
  // expected.
  overrides.time = platform::SystemTime{2026, 3, 7, 9, 5, 3, 0, 6};
  platform::set_system_overrides(overrides);
  EXPECT_EQ(windows_temp_dir(), machine_.root() / "Windows" / "Temp");
  EXPECT_EQ(default_log_file(),
            machine_.root() / "Windows" / "Temp" / "Pellora20261-07032026090503.log");
}

TEST_F(DefaultsMachineTest, TempFallsBackToTheProcessTemporaryFolder) {
  LogCapture capture;
  const auto process_temp = machine_.root() / "Users" / "User" / "AppData" / "Local" / "Temp";
  // No Temp folder below Windows.
  std::filesystem::remove_all(machine_.root() / "Windows" / "Temp");
  // Appending "" adds a trailing separator, so the fallback path must end with one.
  EXPECT_EQ(windows_temp_dir(), process_temp / "");
  {
    // The Windows folder itself cannot be found.
    std::filesystem::create_directories(machine_.root() / "Windows" / "Temp");
    // A known-folder fault with a third argument of 1, set while Windows/Temp exists, also leads
    // to the process temp folder.
    platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070002), 1);
    EXPECT_EQ(windows_temp_dir(), process_temp / "");
  }
  // Once the scope has ended the fault no longer applies, and the Windows Temp folder is found
  // again.
  EXPECT_EQ(windows_temp_dir(), machine_.root() / "Windows" / "Temp");
  const auto log = default_log_file();
  // default_log_file is placed in whatever folder windows_temp_dir gives.
  EXPECT_EQ(log.parent_path(), machine_.root() / "Windows" / "Temp");
  // Nothing of this is logged.
  EXPECT_TRUE(errors(capture).empty());
}

TEST_F(DefaultsMachineTest, ProgramDataFolder) {
  LogCapture capture;
  EXPECT_EQ(program_data_dir(), machine_.root() / "ProgramData");
  platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070005));
  // Unlike default_install_dir, program_data_dir falls back to root/ProgramData when the lookup
  // fails, and it logs nothing.
  EXPECT_EQ(program_data_dir(), machine_.root() / "ProgramData");
  EXPECT_TRUE(errors(capture).empty());
}

}  // namespace
}  // namespace installer
