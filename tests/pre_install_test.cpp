// The pre-install scripts, run as the demo release's check program whose exit
// code and output the test chooses, and the substitution of their results.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "base/log.hpp"
#include "config.hpp"
#include "gui/configuration.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "pre_install.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::ScopedEnv;

// The release's script under further ids and rules.
std::vector<PreInstallResultRule> minus_one_rules() {
  // The "*" entry acts as the fallback for any code without its own entry; without one the whole
  // call fails, as RulesWithoutDefaultFailTheCall shows. Here -1 has its own entry, so the same
  // exit code that the release's rules turn into Continue becomes an Error.
  return {{"-1", 26, PreInstallAction::Error, false}, {"*", kNoMessage, PreInstallAction::Continue, false}};
}
// Only "0" is listed and there is no "*" fallback, so an exit code of 7 or -1 would have no rule
// to land on.
std::vector<PreInstallResultRule> rules_without_default() {
  return {{"0", kNoMessage, PreInstallAction::Continue, false}};
}

// The release list's first script has the id "test", which ExitCodesBecomeResults checks.
PreInstallScript release_script() { return pre_install_scripts().front(); }

// The copy keeps the release script's program, so the demo check program still runs. Only the id
// and the rules that read its exit code change.
PreInstallScript script_with(std::string_view id, std::vector<PreInstallResultRule> (*rules)()) {
  PreInstallScript s = release_script();
  s.id = id;
  s.results = rules;
  return s;
}

// SetUp creates Windows/Temp under the machine root because the scripts are copied there;
// temp_entries then checks that nothing is left behind. demo_log points the demo program at
// runs_log, where it appends one line per run.
class PreInstallTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(temp());
  }
  fs::path temp() const { return root() / "Windows" / "Temp"; }
  fs::path runs_log() const { return root() / "demo-runs.log"; }

  std::vector<std::string> temp_entries() const {
    std::vector<std::string> out;
    // Only the top-level names are listed, so a private folder counts once, whatever it holds.
    for (const auto& e : fs::directory_iterator(temp())) out.push_back(e.path().filename().string());
    return out;
  }

  ScopedEnv demo_log{"INSTALLER_DEMO_LOG", runs_log().string()};
};

// Traced through the release rules: code 1 becomes a Warning with message 26 that takes its value
// from stdout. Codes 0, 7 and -1 all become Continue, so 7 and -1 fall through to the fallback.
TEST_F(PreInstallTest, ExitCodesBecomeResults) {
  struct Case {
    std::int32_t code;
    std::string stdout_text;
    PreInstallAction action;
    bool use_stdout;
    std::optional<MessageId> message;
  };
  const Case cases[] = {
      {1, "01.02.2020", PreInstallAction::Warning, true, 26},
      {0, "", PreInstallAction::Continue, false, std::nullopt},
      {7, "seven", PreInstallAction::Continue, false, std::nullopt},
      {-1, "", PreInstallAction::Continue, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each ScopedEnv holds only for this iteration, so one case's exit code or output never
    // carries into the next.
    ScopedEnv code("INSTALLER_DEMO_CLEANUP_EXIT_CODE", std::to_string(c.code));
    ScopedEnv out("INSTALLER_DEMO_CLEANUP_STDOUT", c.stdout_text);
    ScopedEnv err("INSTALLER_DEMO_CLEANUP_STDERR", "to stderr");
    LogCapture log;
    auto runs = run_pre_install_scripts();
    ASSERT_TRUE(runs) << c.code;
    ASSERT_EQ(runs->size(), 1U);
    const PreInstallRun& run = runs->front();
    EXPECT_EQ(run.id, "test");
    EXPECT_EQ(run.return_value, c.code);
    EXPECT_EQ(run.action, c.action) << c.code;
    EXPECT_EQ(run.use_stdout_value, c.use_stdout) << c.code;
    EXPECT_EQ(run.stdout, c.stdout_text);
    EXPECT_EQ(run.message, c.message) << c.code;
    // Each stream is logged under its own header, followed by a newline and then the raw text.
    EXPECT_TRUE(log.contains("script stdout: \n" + c.stdout_text));
    EXPECT_TRUE(log.contains("script stderr: \nto stderr"));
    // The script and its private folder are gone.
    EXPECT_EQ(temp_entries(), std::vector<std::string>{}) << c.code;
  }
}

TEST_F(PreInstallTest, ArgumentsAndLogOfARun) {
  // The clock is fixed so that the log file name, which is built from the system time, is the same
  // on every run.
  platform::set_system_overrides(platform::SystemOverrides{
      platform::SystemTime{2026, 12, 1, 16, 30, 0, 0, 2}, std::nullopt});
  LogCapture log;
  ASSERT_TRUE(run_pre_install_scripts());
  const std::string log_path = temp().string() + "/pre_install.pellora-2026.1.001122026163000.log";
  EXPECT_EQ(log.messages("installer::pre_install")[0], "Running pre script(s)");
  EXPECT_EQ(log.messages("installer::pre_install")[1], "Preparing script test");
  // The log path goes first, then the name of the check to run.
  EXPECT_EQ(log.messages("installer::pre_install")[2],
            "Arguments: [\"--log-file\", \"" + log_path + "\", \"check-graphic-card-driver\"]");
  // The demo program writes tab-separated fields: the CLEANUP marker, then other fields, then the
  // arguments in order.
  const std::string line = read_all(runs_log());
  EXPECT_TRUE(line.starts_with("CLEANUP\t")) << line;
  EXPECT_TRUE(line.ends_with("\t--log-file\t" + log_path + "\tcheck-graphic-card-driver\n")) << line;
}

TEST_F(PreInstallTest, MinusOneMatchesItsRule) {
  // The exit code "-1" must match the rule key "-1", which means the rule key is compared as a
  // signed value.
  ScopedEnv code("INSTALLER_DEMO_CLEANUP_EXIT_CODE", "-1");
  const PreInstallScript scripts[] = {script_with("minus", &minus_one_rules)};
  auto runs = run_pre_install_scripts(scripts);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1U);
  EXPECT_EQ(runs->front().return_value, -1);
  EXPECT_EQ(runs->front().action, PreInstallAction::Error);
}

TEST_F(PreInstallTest, OutputThatIsNotUtf8IsRepaired) {
  // The lone 0xFF byte is not valid UTF-8. It becomes the three-byte encoding of U+FFFD, and the
  // bytes around it stay as they are.
  ScopedEnv out("INSTALLER_DEMO_CLEANUP_STDOUT", "a\xFF" "b");
  auto runs = run_pre_install_scripts();
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->front().stdout, "a\xEF\xBF\xBD" "b");
}

TEST_F(PreInstallTest, RulesWithoutDefaultFailTheCall) {
  // The release script comes first and is valid, yet the call still fails as a whole with no
  // partial results, and no copied script is left in Temp.
  const PreInstallScript scripts[] = {release_script(), script_with("nodefault", &rules_without_default)};
  auto runs = run_pre_install_scripts(scripts);
  ASSERT_FALSE(runs);
  EXPECT_EQ(fmt_error(runs.error()), "Wrong configuration encountered: No default value found");
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(PreInstallTest, ScriptsThatCannotBeWrittenOrStartedHaveNoResult) {
  // Only the first script faults, so it yields no result, while the release script after it still
  // runs and reports "test".
  const PreInstallScript scripts[] = {script_with("first", &pre_install_results), release_script()};
  struct Case {
    const char* fault;
    std::string logged;
    bool file_stays;
  };
  const Case cases[] = {
      {"folders.create_private", "Could not copy pre install script to temp folder: Error while creating directory ", false},
      {"fs.create_file", "Could not copy pre install script to temp folder: Could not create file ", false},
      {"fs.write", "Could not copy pre install script to temp folder: Could not decompress ", false},
      {"process.spawn", "Error at creating pre install command: ", true},
  };
  for (const Case& c : cases) {
    // Temp is emptied for each case because a spawn failure leaves a folder behind that would
    // distort the next count.
    fs::remove_all(temp());
    fs::create_directories(temp());
    platform::faults::ScopedFault fault(c.fault, 5, 1);  // the first script only
    LogCapture log;
    auto runs = run_pre_install_scripts(scripts);
    ASSERT_TRUE(runs) << c.fault;
    ASSERT_EQ(runs->size(), 1U) << c.fault;
    EXPECT_EQ(runs->front().id, "test");
    bool found = false;
    for (const auto& e : log.events()) {
      // The match is on a prefix because the logged text goes on with a path or an OS error.
      if (e.level == LogLevel::Error && e.message.starts_with(c.logged)) found = true;
    }
    EXPECT_TRUE(found) << c.fault;
    // A script that could not be started stays, in its private folder.
    const auto left = temp_entries();
    EXPECT_EQ(left.size(), c.file_stays ? 1U : 0U) << c.fault;
    if (c.file_stays) {
      const fs::path folder = temp() / left.front();
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the folder must be
      // exactly owner-only.
      EXPECT_EQ(st.st_mode & 07777, 0700U);
      // The name is the current process id, then the script id, then a fixed suffix.
      EXPECT_TRUE(fs::exists(folder / (std::to_string(platform::current_process_id()) +
                                       ".first.installer_cleanup.exe")));
    }
  }
}

TEST_F(PreInstallTest, EachRunHasAFolderOfItsOwn) {
  // No count is given, so the spawn fails on every run. Each run leaves its folder, and two
  // entries show that folder names differ per run.
  platform::faults::ScopedFault fault("process.spawn", 5);
  ASSERT_TRUE(run_pre_install_scripts());
  ASSERT_TRUE(run_pre_install_scripts());
  EXPECT_EQ(temp_entries().size(), 2U);
}

ProductSetting text_setting(std::string tmpl, std::vector<std::string> ids) {
  ProductSetting s;
  s.common.default_template = std::move(tmpl);
  s.common.pre_install_ids = std::move(ids);
  s.kind = TextSetting{};
  return s;
}

TEST(ApplyPreInstallResults, TemplatesTakeOutputsOrCodes) {
  // The two "code" runs differ, and the expected "7-7" shows that the first run with a given id
  // supplies the value.
  const std::vector<PreInstallRun> runs = {
      {"test", 1, PreInstallAction::Warning, true, "01.02.2020", 26},
      {"code", 7, PreInstallAction::Continue, false, "ignored", std::nullopt},
      {"code", 9, PreInstallAction::Continue, false, "second", std::nullopt},
      {"one", 1, PreInstallAction::Continue, false, "", std::nullopt},
  };
  std::vector<ProductSettingList> lists(1);
  lists[0].settings.push_back(text_setting("{test}", {"test"}));
  lists[0].settings.push_back(text_setting("{code}-{code}/{missing}", {"code", "missing"}));
  ProductSetting flag;
  flag.common.default_template = "{one}";
  flag.common.pre_install_ids = {"one"};
  flag.kind = BoolSetting{};
  lists[0].settings.push_back(flag);
  lists[0].settings.push_back(text_setting("{test}", {}));  // no ids: untouched

  LogCapture log;
  // The callback commits the substituted template as the setting's value and validates it. For the
  // BoolSetting, code 1 becomes a true flag.
  apply_pre_install_results(lists, runs, [](ProductSetting& setting) {
    commit_setting_value(setting);
    validate_setting(setting);
  });
  const auto& s = lists[0].settings;
  EXPECT_EQ(std::get<TextSetting>(s[0].kind).value, "01.02.2020");
  // The code 7 is used because use_stdout is false. "{missing}" has no run, so it stays literal
  // and is logged once.
  EXPECT_EQ(std::get<TextSetting>(s[1].kind).value, "7-7/{missing}");
  EXPECT_TRUE(std::get<BoolSetting>(s[2].kind).value);
  // With no ids, the "{test}" template is not applied and the value stays empty.
  EXPECT_EQ(std::get<TextSetting>(s[3].kind).value, "");
  EXPECT_EQ(log.messages("installer::install"),
            std::vector<std::string>{"Pre-install id: 'missing' is not found"});
}

}  // namespace
}  // namespace installer
