// Additional installers: the demo release's three installers in the
// installation directory, their exit codes chosen through the environment, and
// scripted programs for the other cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "additional_installer.hpp"
#include "base/log.hpp"
#include "install_config_builders.hpp"
#include "messages.hpp"
#include "payload.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"
#include "support/scripted_program.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// The log target whose messages these tests compare.
constexpr std::string_view kTarget = "installer::additional_installer";
// File names of the release's three installers, which run in this order.
constexpr const char* kReporting = "qds_reportinginstaller.exe";
constexpr const char* kRuntime = "windowsdesktop-runtime-8.0.15-win-x64.exe";
constexpr const char* kCleanup = "installer_cleanup.exe";

// Each test gets an installation directory under the machine root. The demo programs write one
// line per run to runs_log, which demo_runs reads.
class AdditionalInstallerTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(install_dir());
  }

  fs::path install_dir() const { return root() / "Program Files" / "Pellora 2026.1"; }
  fs::path runs_log() const { return root() / "demo-runs.log"; }

  // The release's record for Pellora, with its installers unpacked into the
  // installation directory.
  InstallConfig release_config(Language language = Language::EN) {
    // Builds the record as the release would. It unpacks the reporting installer from the program
    // files and the other two from the resource files into the installation directory, so the
    // recorded targets exist.
    InstallConfig config = new_install_config(install_dir(), root() / "install.log", language, false);
    config.products = {Product::Pellora};
    config = apply_build_config(std::move(config));
    const std::vector<std::string> program = {kReporting};
    const std::vector<std::string> resources = {kRuntime, kCleanup};
    for (const auto& rows : {find_program_files(program), find_resource_files(resources)}) {
      EXPECT_TRUE(rows);
      for (const PayloadFile& row : *rows) {
        EXPECT_TRUE(decompress_to_file(install_dir() / std::string(row.name), row.data));
      }
    }
    return config;
  }

  // A record of a scripted program "<name>" in the installation directory.
  AdditionalInstaller scripted(const std::string& name, const std::string& script) {
    // Plants a script as a program in the installation directory and records it by its bare file
    // name, so the target is resolved against that directory.
    testing::plant_scripted_program(install_dir() / name, script);
    AdditionalInstaller record;
    record.name = "scripted " + name;
    record.target = name;
    return record;
  }

  // A record holding only the given installers, with no build configuration applied, for the
  // scripted cases.
  InstallConfig config_of(std::vector<AdditionalInstaller> records) const {
    InstallConfig config = new_install_config(install_dir(), root() / "install.log", Language::EN, false);
    config.additional_installers = std::move(records);
    return config;
  }

  // The roles of the demo programs that ran, in order.
  std::vector<std::string> demo_runs() const {
    std::vector<std::string> roles;
    if (!fs::exists(runs_log())) return roles;
    std::istringstream lines(testing::read_all(runs_log()));
    // Keeps the text of each line before the first tab, the role; with no log file nothing ran and
    // the list is empty.
    for (std::string line; std::getline(lines, line);) roles.push_back(line.substr(0, line.find('\t')));
    return roles;
  }

  static long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }

  // Points the demo programs at runs_log in every test.
  testing::ScopedEnv demo_log{"INSTALLER_DEMO_LOG", runs_log().string()};
};

TEST_F(AdditionalInstallerTest, AllSucceed) {
  const InstallConfig config = release_config();
  ASSERT_EQ(config.additional_installers.size(), 3u);
  LogCapture log;
  auto warnings = install_additional_installers(config);
  ASSERT_TRUE(warnings) << fmt_error(warnings.error());
  EXPECT_TRUE(warnings->empty());
  const auto messages = log.messages(kTarget);
  // The opening line comes before any installer runs.
  EXPECT_EQ(messages.front(), "Executing additional installer");
  EXPECT_EQ(count(messages, "installation was successful"), 3);
  EXPECT_EQ(count(messages, "Target path " + (install_dir() / kRuntime).string()), 1);
  // Exactly one of the three records logs these install arguments.
  EXPECT_EQ(count(messages, "Install arguments [\"/install\", \"/quiet\", \"/norestart\"]"), 1);
  EXPECT_EQ(demo_runs(), (std::vector<std::string>{"REPORTING", "DESKTOP_RUNTIME", "CLEANUP"}));
}

TEST_F(AdditionalInstallerTest, ExitCodesOfTheReleaseInstallers) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;  // variable, value
    Language language;
    bool reporting_ignores_errors;
    std::vector<InstallerWarning> warnings;          // when it succeeds
    std::optional<Error::UnexpectedReturnCode> error;  // when it fails
    std::vector<std::string> logged;                // lines that must be there
    std::vector<std::string> ran;
  };
  const std::string all[] = {"REPORTING", "DESKTOP_RUNTIME", "CLEANUP"};
  const std::vector<std::string> everything(std::begin(all), std::end(all));
  // The specific warning, of kind 0, that status 2 from the reporting installer gives in English.
  const InstallerWarning excel{std::string(message_text(102, Language::EN)), 0};
  // Exit codes come from the environment. Status 2 from the reporting installer gives its specific
  // warning with or without IgnoreError, and 5 stops after it. 3010 from the runtime gives the
  // generic kind 1 warning; in Czech its texts are empty and the English form sits beside them. -1
  // from the clean-up, which runs last, fails after everything ran.
  const Case cases[] = {
      {"reporting 2", {{"INSTALLER_DEMO_REPORTING_EXIT_CODE", "2"}}, Language::EN, false,
       {excel}, std::nullopt, {"Status code 2 returned"}, everything},
      {"reporting 2, errors ignored", {{"INSTALLER_DEMO_REPORTING_EXIT_CODE", "2"}}, Language::EN, true,
       {excel}, std::nullopt, {"Status code 2 returned"}, everything},
      {"reporting 5", {{"INSTALLER_DEMO_REPORTING_EXIT_CODE", "5"}}, Language::EN, false,
       {}, Error::UnexpectedReturnCode{kReporting, 5}, {"Installation failed with code 5"}, {"REPORTING"}},
      {"runtime 3010 EN", {{"INSTALLER_DEMO_DESKTOP_RUNTIME_EXIT_CODE", "3010"}}, Language::EN, false,
       {{"The following command could not be executed successfully: "
         "windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 Error code: 3010", 1}},
       std::nullopt, {"Status code 3010 returned"}, everything},
      {"runtime 3010 CS", {{"INSTALLER_DEMO_DESKTOP_RUNTIME_EXIT_CODE", "3010"}}, Language::CS, false,
       {{" windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 : 3010", 1,
         "The following command could not be executed successfully: "
         "windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 Error code: 3010"}},
       std::nullopt, {"Status code 3010 returned"}, everything},
      {"reporting 2 CS", {{"INSTALLER_DEMO_REPORTING_EXIT_CODE", "2"}}, Language::CS, false,
       {{"", 0, std::string(message_text(102, Language::EN))}}, std::nullopt, {"Status code 2 returned"},
       everything},
      {"clean-up all bits", {{"INSTALLER_DEMO_CLEANUP_EXIT_CODE", "-1"}}, Language::EN, false,
       {}, Error::UnexpectedReturnCode{kCleanup, -1}, {"Installation failed with code -1"}, everything},
  };
  for (const Case& c : cases) {
    // Each case starts with no runs log, so demo_runs shows only this case's runs.
    fs::remove(runs_log());
    // Held by pointer in a vector, so each case's variables live for exactly this iteration.
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    InstallConfig config = release_config(c.language);
    // Record 0 is the reporting installer, the first to run.
    if (c.reporting_ignores_errors) config.additional_installers[0].flags.push_back(Flag::IgnoreError);
    LogCapture log;
    auto result = install_additional_installers(config);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      // An install failure names the command by its recorded target, the bare file name, not a
      // full path.
      const auto* code = result.error().get<Error::UnexpectedReturnCode>();
      ASSERT_NE(code, nullptr) << c.name;
      EXPECT_EQ(code->command, c.error->command) << c.name;
      EXPECT_EQ(code->status_code, c.error->status_code) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << fmt_error(result.error());
      EXPECT_EQ(*result, c.warnings) << c.name;
    }
    for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << c.name << ": " << line;
    EXPECT_EQ(demo_runs(), c.ran) << c.name;
  }
}

// In a language without catalogue texts the generic warning keeps that
// language's (empty) texts and carries its English form beside it, which the
// window shows; a language with texts of its own carries none.
TEST_F(AdditionalInstallerTest, TheGenericWarningCarriesItsEnglishFormWhereTheLanguageHasNoTexts) {
  // Exit 3010 with IgnoreError and no ignorable codes gives the generic kind 1 warning.
  AdditionalInstaller setup = scripted("setup.exe", "exit 3010\n");
  setup.flags = {Flag::IgnoreError};
  const std::string english =
      "The following command could not be executed successfully: setup.exe \u2022 Error code: 3010";
  // These languages fill their text with only the name, the separator, the colon and the code, and
  // carry the English sentence as the third member.
  for (const Language language : {Language::CS, Language::PL, Language::PTBR, Language::TR, Language::ZHT}) {
    InstallConfig config = config_of({setup});
    config.language = language;
    auto warnings = install_additional_installers(config);
    ASSERT_TRUE(warnings) << language_code(language);
    EXPECT_EQ(*warnings, (InstallerWarnings{{" setup.exe \u2022 : 3010", 1, english}})) << language_code(language);
  }
  InstallConfig german = config_of({setup});
  german.language = Language::DE;
  auto warnings = install_additional_installers(german);
  ASSERT_TRUE(warnings);
  // German builds the text from its own catalogue messages and carries no English form.
  const std::string text = std::string(message_text(74, Language::DE)) + " setup.exe \u2022 " +
                           std::string(message_text(127, Language::DE)) + ": 3010";
  EXPECT_EQ(*warnings, (InstallerWarnings{{text, 1}}));
}

// A code listed in ignorable_status_codes is logged but gives no warning.
TEST_F(AdditionalInstallerTest, AnAcceptedCodeWithoutStatusMessageGivesNoWarning) {
  AdditionalInstaller setup = scripted("setup.exe", "exit 3010\n");
  setup.ignorable_status_codes = {3010};
  LogCapture log;
  auto warnings = install_additional_installers(config_of({setup}));
  ASSERT_TRUE(warnings);
  EXPECT_TRUE(warnings->empty());
  EXPECT_TRUE(log.contains("Status code 3010 returned"));
}

TEST_F(AdditionalInstallerTest, AnInstallerThatCannotStart) {
  // The runtime ignores errors: a warning with the system's reason; the
  // clean-up does not: the operation stops with the I/O error.
  InstallConfig config = release_config();
  // The warning puts the system's reason where an exit code would go, and the two installers that
  // are present still run.
  fs::remove(install_dir() / kRuntime);
  {
    LogCapture log;
    auto warnings = install_additional_installers(config);
    ASSERT_TRUE(warnings);
    ASSERT_EQ(warnings->size(), 1u);
    EXPECT_EQ((*warnings)[0].kind, 1);
    EXPECT_EQ((*warnings)[0].text,
              "The following command could not be executed successfully: "
              "windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 Error code: "
              "No such file or directory (os error 2)");
    EXPECT_TRUE(log.contains("Could not run installer: No such file or directory (os error 2)"));
    EXPECT_EQ(demo_runs(), (std::vector<std::string>{"REPORTING", "CLEANUP"}));
  }
  fs::remove(runs_log());
  // The runtime is still missing as well, but only the clean-up's start failure ends the run, as
  // an Io error.
  fs::remove(install_dir() / kCleanup);
  auto stopped = install_additional_installers(config);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<Error::Io>());
}

// A same-named program in the current directory would create wrong-copy if it were started, so the
// target must come from the installation directory.
TEST_F(AdditionalInstallerTest, ARelativeTargetNeverRunsFromTheCurrentDirectory) {
  const fs::path calls = root() / "calls.txt";
  const fs::path elsewhere = root() / "elsewhere";
  testing::plant_scripted_program(elsewhere / "setup.exe", "touch " + (root() / "wrong-copy").string() + "\n");
  AdditionalInstaller setup = scripted("setup.exe", "record " + calls.string() + "\n");
  // The argument with a space must reach the program as one argument.
  setup.install_arguments = {"--mode", "a b"};
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere);
  auto warnings = install_additional_installers(config_of({setup}));
  // The previous directory is restored before any ASSERT can return from the test.
  fs::current_path(previous);
  ASSERT_TRUE(warnings);
  EXPECT_FALSE(fs::exists(root() / "wrong-copy"));
  const auto recorded = testing::recorded_calls(calls);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arguments, setup.install_arguments);
  // Not an Msi command: the installer runs in the installer's own directory.
  EXPECT_EQ(fs::path(recorded[0].working_directory), fs::canonical(elsewhere));
}

// msiexec is planted as a system program that records each call's arguments and working directory.
TEST_F(AdditionalInstallerTest, MsiCommands) {
  const fs::path calls = root() / "msiexec-calls.txt";
  testing::plant_system_program("msiexec.exe", "record " + calls.string() + "\n");
  AdditionalInstaller msi;
  msi.name = "package";
  msi.target = "pkg\\addin.msi";
  msi.install_arguments = {"ADDLOCAL=ALL"};
  msi.uninstall_arguments = {"REMOVE=ALL"};
  msi.flags = {Flag::Msi};
  const InstallConfig config = config_of({msi});

  // Installing passes /i with the target as recorded, then /norestart, /quiet and the install
  // arguments, in the installation directory.
  ASSERT_TRUE(install_additional_installers(config));
  // The uninstall finds no package file and starts nothing.
  LogCapture log;
  ASSERT_TRUE(uninstall_additional_installers(config));
  EXPECT_TRUE(log.contains("Could not find executable pkg\\addin.msi"));
  fs::create_directories(install_dir() / "pkg");
  std::ofstream(install_dir() / "pkg" / "addin.msi") << "msi";
  // With the package present, uninstalling passes /x with its full path instead of the recorded
  // relative one.
  ASSERT_TRUE(uninstall_additional_installers(config));

  const auto recorded = testing::recorded_calls(calls);
  // Two calls, the install and the second uninstall; the first uninstall started nothing.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(fs::path(recorded[0].working_directory), fs::canonical(install_dir()));
  EXPECT_EQ(recorded[0].arguments,
            (std::vector<std::string>{"/i", "pkg\\addin.msi", "/norestart", "/quiet", "ADDLOCAL=ALL"}));
  EXPECT_EQ(fs::path(recorded[1].working_directory), fs::canonical(install_dir()));
  EXPECT_EQ(recorded[1].arguments,
            (std::vector<std::string>{"/x", (install_dir() / "pkg" / "addin.msi").string(), "/norestart",
                                      "/quiet", "REMOVE=ALL"}));
}

// Records are handled in order. The missing target is logged and passed over, and SkipUninstall
// leaves no log line. The accepted non-zero code continues, and the refused code 4 stops before
// after.exe.
TEST_F(AdditionalInstallerTest, Uninstall) {
  AdditionalInstaller gone;
  gone.name = "gone";
  gone.target = "gone.exe";
  AdditionalInstaller skipped = scripted("skipped.exe", "exit 9\n");
  skipped.flags = {Flag::SkipUninstall};
  AdditionalInstaller accepted = scripted("accepted.exe", "exit 7\n");
  accepted.flags = {Flag::IgnoreError};
  // The output has a byte that is not valid UTF-8, which the log shows as U+FFFD, the bytes EF BF
  // BD.
  AdditionalInstaller refused = scripted("refused.exe", "stdout bad \\xFF byte\nexit 4\n");
  refused.uninstall_arguments = {"--remove"};
  AdditionalInstaller after = scripted("after.exe", "touch " + (root() / "after-ran").string() + "\n");

  LogCapture log;
  auto result = uninstall_additional_installers(config_of({gone, skipped, accepted, refused, after}));
  ASSERT_FALSE(result);
  const auto* code = result.error().get<Error::UnexpectedReturnCode>();
  ASSERT_NE(code, nullptr);
  // An uninstall failure names the full path, unlike the install failures above, which use the
  // recorded target.
  EXPECT_EQ(code->command, (install_dir() / "refused.exe").string());
  EXPECT_EQ(code->status_code, 4);
  EXPECT_FALSE(fs::exists(root() / "after-ran"));
  const auto messages = log.messages(kTarget);
  // Each run logs stdout and stderr after a line break, even when they are empty.
  const std::vector<std::string> expected = {
      "Removing additional installer",
      "Target path " + (install_dir() / "gone.exe").string(),
      "Could not find executable gone.exe",
      "Target path " + (install_dir() / "accepted.exe").string(),
      "Uninstalling scripted accepted.exe",
      "Uninstall arguments []",
      "stdout: \n",
      "stderr: \n",
      "Status code 7 returned",
      "Target path " + (install_dir() / "refused.exe").string(),
      "Uninstalling scripted refused.exe",
      "Uninstall arguments [\"--remove\"]",
      "stdout: \nbad \xEF\xBF\xBD byte",
      "stderr: \n",
      "Uninstallation failed with code 4",
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(AdditionalInstallerTest, AnUninstallerThatCannotStart) {
  // A file that is there but is no program.
  std::ofstream(install_dir() / "broken.exe") << "not a program";
  AdditionalInstaller broken;
  broken.name = "broken";
  broken.target = "broken.exe";
  broken.flags = {Flag::IgnoreError};
  AdditionalInstaller after = scripted("after.exe", "touch " + (root() / "after-ran").string() + "\n");
  {
    LogCapture log;
    ASSERT_TRUE(uninstall_additional_installers(config_of({broken, after})));
    // With IgnoreError the start failure is logged and the next record still runs.
    EXPECT_TRUE(log.contains("Could not run uninstaller: Permission denied (os error 13)"));
    EXPECT_TRUE(fs::exists(root() / "after-ran"));
  }
  fs::remove(root() / "after-ran");
  broken.flags.clear();
  // Without IgnoreError the start failure ends the uninstall as Io before after.exe runs.
  auto stopped = uninstall_additional_installers(config_of({broken, after}));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<Error::Io>());
  EXPECT_FALSE(fs::exists(root() / "after-ran"));
}

TEST_F(AdditionalInstallerTest, EmptyListsAndSkippedRecords) {
  AdditionalInstaller msi = scripted("both.msi", "exit 1\n");
  // With both skip flags and Msi, neither pass runs the script nor logs anything for it, though it
  // would exit 1.
  msi.flags = {Flag::SkipInstall, Flag::SkipUninstall, Flag::Msi};
  for (const InstallConfig& config : {config_of({}), config_of({msi})}) {
    LogCapture log;
    auto warnings = install_additional_installers(config);
    ASSERT_TRUE(warnings);
    EXPECT_TRUE(warnings->empty());
    EXPECT_TRUE(uninstall_additional_installers(config));
    // Only the two opening lines appear, for the empty list and the fully skipped one alike.
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"Executing additional installer", "Removing additional installer"}));
  }
}

}  // namespace
}  // namespace installer
