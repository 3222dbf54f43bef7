/*
 * Checks the platform layer's view of the machine: known folders and the temporary folder resolved
 * under the test's machine root, the UTC clock, preferred languages read from the locale
 * environment, the worker count, and the message texts of error codes. The folder and language
 * queries return either a value or an error code. Tests steer the queries in two ways. A
 * ScopedFault named after a query makes it return the given code while the fault object lives, and
 * set_system_overrides or set_worker_count fix a value that then wins over the real source.
 * Fixtures that touch environment variables save them first and restore them afterwards.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/faults.hpp"
#include "platform/system_messages.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

using platform::KnownFolder;

class SystemFacts : public testing::MachineRootTest {};

// Each case first checks that the folder is absent, so a passing is_directory afterwards proves
// known_folder created it rather than found it; the Start Menu cases need several nested levels
// created at once.
TEST_F(SystemFacts, KnownFoldersAreDirectoriesOfTheMachineRootMadeOnDemand) {
  const struct {
    KnownFolder folder;
    std::filesystem::path relative;
  } cases[] = {
      {KnownFolder::ProgramFilesX64, "Program Files"},
      {KnownFolder::Windows, "Windows"},
      {KnownFolder::ProgramData, "ProgramData"},
      {KnownFolder::CommonPrograms, "ProgramData/Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::CommonStartup, "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup"},
      {KnownFolder::PublicDesktop, "Users/Public/Desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(std::filesystem::exists(root() / c.relative)) << c.relative;
    auto path = platform::known_folder(c.folder);
    ASSERT_TRUE(path) << c.relative;
    EXPECT_EQ(*path, root() / c.relative);
    EXPECT_TRUE(std::filesystem::is_directory(*path));
  }
}

TEST_F(SystemFacts, AFolderThatCannotBeMadeIsAnHresult) {
  // A plain file sitting at the Program Files path keeps the directory from being made, and
  // known_folder reports that as an error code instead of returning the file's path.
  std::ofstream(root() / "Program Files") << "a file in the way";
  EXPECT_EQ(platform::known_folder(KnownFolder::ProgramFilesX64).error(),
            static_cast<std::int32_t>(0x80070003));
  // The injected fault forces its code for a folder that could have been made, so the fault path
  // is tested apart from any real file system failure.
  platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(platform::known_folder(KnownFolder::Windows).error(), static_cast<std::int32_t>(0x80070005));
}

TEST_F(SystemFacts, TheTemporaryFolderLiesInTheMachineRootWithATrailingSeparator) {
  auto temp = platform::temp_path();
  ASSERT_TRUE(temp);
  // Compared as text because the trailing separator is what is being checked: a path built without
  // it would differ by that last character.
  EXPECT_EQ(temp->string(), (root() / "Users/User/AppData/Local/Temp/").string());
  EXPECT_TRUE(std::filesystem::is_directory(*temp));
  platform::faults::ScopedFault fault("system.temp_path", 5);
  EXPECT_EQ(platform::temp_path().error(), 5u);
}

TEST_F(SystemFacts, TheClockIsUtcUnlessATestFixesIt) {
  // Floored to whole seconds because SystemTime carries no fraction; a reading taken in the same
  // second as `before` would otherwise rebuild to a time earlier than it.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const platform::SystemTime t = platform::system_time_utc();
  const auto after = std::chrono::system_clock::now();
  const std::chrono::year_month_day ymd{std::chrono::year(t.year), std::chrono::month(t.month),
                                        std::chrono::day(t.day)};
  // Guards against a month or day out of range before a time point is built from the fields.
  ASSERT_TRUE(ymd.ok());
  const auto at = std::chrono::sys_days(ymd) + std::chrono::hours(t.hour) +
                  std::chrono::minutes(t.minute) + std::chrono::seconds(t.second);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  // c_encoding counts Sunday as 0 and Saturday as 6, so day_of_week must use that same numbering.
  EXPECT_EQ(t.day_of_week, std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding());

  platform::SystemTime fixed;
  fixed.year = 2026;
  fixed.month = 3;
  fixed.day = 7;
  fixed.hour = 9;
  // The time is fixed and the languages are left unset; two separate calls show that the fixed
  // value holds on every call, not just once.
  platform::set_system_overrides(platform::SystemOverrides{fixed, std::nullopt});
  EXPECT_EQ(platform::system_time_utc().hour, 9);
  EXPECT_EQ(platform::system_time_utc().year, 2026);
}

class PreferredLanguages : public testing::MachineRootTest {
 protected:
  // The order matches the fields of each case below, which are applied by index: LANGUAGE, LC_ALL,
  // LC_MESSAGES, LANG.
  static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    MachineRootTest::SetUp();
    for (const char* v : kVariables) {
      // Values are saved before clearing, so the host's locale cannot decide any case and is
      // restored in TearDown.
      if (const char* value = std::getenv(v)) saved_.emplace_back(v, value);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    // All four are cleared first, so a variable a test set but the host never had does not survive
    // the test.
    for (const char* v : kVariables) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    MachineRootTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PreferredLanguages, ComeFromTheLocaleEnvironmentAsBcp47Tags) {
  // Worked examples: LC_ALL beats LC_MESSAGES, which beats LANG. The codeset after the dot is
  // dropped and the underscore becomes a hyphen. "pt_BR:fr_FR" with LANG de_DE gives pt-BR, fr-FR,
  // then de-DE, but "de_DE:en" does not repeat de-DE. Chinese regions gain a script, and @latin
  // becomes Latn.
  const struct {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> tags;
  } cases[] = {
      {nullptr, nullptr, nullptr, "de_CH.UTF-8", {"de-CH"}},
      {nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr-FR"}},
      {nullptr, "ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", {"ja-JP"}},
      {"pt_BR:fr_FR", nullptr, nullptr, "de_DE.UTF-8", {"pt-BR", "fr-FR", "de-DE"}},
      {"de_DE:en", nullptr, nullptr, "de_DE.UTF-8", {"de-DE", "en"}},
      {"de_DE", "C", nullptr, nullptr, {}},  // the C locale ignores LANGUAGE
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh-Hans-CN"}},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", {"zh-Hant-TW"}},
      {nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", {"sr-Latn-RS"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}},
      {nullptr, nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i]) ::setenv(kVariables[i], values[i], 1);
      else ::unsetenv(kVariables[i]);
    }
    // C, POSIX or no setting at all still succeed, with an empty list rather than an error.
    auto tags = platform::preferred_languages();
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, c.tags) << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(PreferredLanguages, TestsFixThemOrMakeThemFail) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  // The override wins over the LANG set just above.
  platform::set_system_overrides(platform::SystemOverrides{std::nullopt, std::vector<std::string>{"ja"}});
  EXPECT_EQ(*platform::preferred_languages(), std::vector<std::string>{"ja"});
  // The fault wins even over an override.
  platform::faults::ScopedFault fault("system.preferred_languages", static_cast<std::int32_t>(0x80004005));
  EXPECT_EQ(platform::preferred_languages().error(), static_cast<std::int32_t>(0x80004005));
}

TEST(WorkerCount, ProcessorsOrTheSettingWithinTheLimit) {
  const char* saved = std::getenv("INSTALLER_WORKERS");
  // Copied at once because the unsetenv below may invalidate the pointer getenv returned.
  const std::string kept = saved ? saved : "";
  ::unsetenv("INSTALLER_WORKERS");
  // With no setting and a large limit, the count is the processor count, never below 1.
  const unsigned processors = platform::worker_count(1024);
  EXPECT_GE(processors, 1u);
  EXPECT_EQ(platform::worker_count(1), 1u);
  // Even a limit of 0 yields 1 worker.
  EXPECT_EQ(platform::worker_count(0), 1u);
  // A valid setting is used up to the limit ("12" with limit 8 gives 8). Zero, negative,
  // non-numeric, trailing junk and overflowing settings fall back to the processor count capped by
  // the limit.
  const struct {
    const char* setting;
    unsigned limit;
    unsigned expected;
  } cases[] = {
      {"3", 8, 3}, {"1", 8, 1}, {"12", 8, 8}, {"0", 8, std::min(processors, 8u)},
      {"-2", 8, std::min(processors, 8u)}, {"two", 8, std::min(processors, 8u)},
      {"4x", 8, std::min(processors, 8u)}, {"99999999999999999999", 4, std::min(processors, 4u)},
  };
  for (const auto& c : cases) {
    ::setenv("INSTALLER_WORKERS", c.setting, 1);
    EXPECT_EQ(platform::worker_count(c.limit), c.expected) << c.setting;
  }
  // A test's own setting comes before the environment's.
  platform::set_worker_count(2);
  EXPECT_EQ(platform::worker_count(8), 2u);
  // The test's setting is still capped by the limit: 2 with limit 1 gives 1.
  EXPECT_EQ(platform::worker_count(1), 1u);
  // Clearing the setting lets later tests read the environment again.
  platform::set_worker_count(std::nullopt);
  if (saved) ::setenv("INSTALLER_WORKERS", kept.c_str(), 1);
  else ::unsetenv("INSTALLER_WORKERS");
}

TEST(SystemMessages, KnowTheTextsOfTheCodesTheLayerProduces) {
  // Texts end in CR LF and cover both small codes and the 0x8007 and 0x8000 forms that the layer
  // returns.
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified.\r\n"},
      {0x80070005u, "Access is denied.\r\n"},
      {161, "The specified path is invalid.\r\n"},
      {0x800703FAu, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
      {6848, "The operation could not be completed due to a transactional conflict.\r\n"},
      {0x80070645u, "This action is only valid for products that are currently installed.\r\n"},
      {0x80004005u, "Unspecified error\r\n"},
      {0x800704C7u, "The operation was canceled by the user.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::system_message(static_cast<std::int32_t>(c.code)), c.text) << c.code;
  }
  // Codes without a known text yield no message rather than a placeholder.
  EXPECT_FALSE(platform::system_message(static_cast<std::int32_t>(0x80071234u)));
  EXPECT_FALSE(platform::system_message(static_cast<std::int32_t>(0x80040001u)));
}

}  // namespace
}  // namespace installer
