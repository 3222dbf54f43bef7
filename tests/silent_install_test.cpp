// The silent install in process: its checks in their order, the pre-install
// report and outcome, the record it builds, and what follows a failed
// installation. The installation itself is replaced by a recorder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "messages.hpp"
#include "silent_install.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

// Builds a pre-install result with a fixed id and return value of 1. PreInstallOutcomes shows
// stdout logged for a Warning or Finish run only when use_stdout is set. An Error run logs neither
// its message nor its stdout when it has no message.
PreInstallRun run_of(PreInstallAction action, std::optional<MessageId> message, std::string out = "",
                     bool use_stdout = false) {
  PreInstallRun run;
  run.id = "test";
  run.return_value = 1;
  run.action = action;
  run.use_stdout_value = use_stdout;
  run.stdout = std::move(out);
  run.message = message;
  return run;
}

// Builds an active text setting. valid decides whether invalid_settings reports it, and a unique
// group puts its id into unique_setting_ids.
ProductSetting text_setting(std::string id, bool valid, std::optional<std::string> unique = std::nullopt,
                            std::string value = "", MessageId label = kNoMessage) {
  ProductSetting setting;
  setting.common.input_id = std::move(id);
  setting.common.valid = valid;
  setting.common.active = true;
  setting.common.label = label;
  TextSetting text;
  text.value = std::move(value);
  text.unique_group = std::move(unique);
  setting.kind = text;
  return setting;
}

// Runs silent_install with every service replaced by a lambda. Each lambda records what it
// receives into the fields below and answers from them, so a test steers the outcome by setting
// lists_, unique_, warnings_ or install_error_ before calling run().
class SilentInstall : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    args_.silent = true;
    args_.accept_eula = "y";
    args_.language = Language::EN;
    page_.install_dir = (root() / "Pellora").string();
    page_.log_file = root() / "x.log";
    page_.language = Language::EN;
    page_.install_redistributable = true;
    // Records which products were asked for and returns lists_ as the resulting settings.
    services_.apply_user_inputs = [this](std::span<const Product> products, std::span<const UserInput>) {
      asked_products_.assign(products.begin(), products.end());
      return lists_;
    };
    services_.values_unique = [this](std::span<const ProductSettingList>) { return unique_; };
    // Keeps the whole config it would install and fails with install_error_ when that is set.
    services_.install = [this](InstallConfig config) -> Result<InstallerWarnings> {
      installed_ = std::move(config);
      if (install_error_) return fail(*install_error_);
      return warnings_;
    };
    services_.start_post_uninstall = [this](const Path& dir) -> Result<void> {
      post_uninstall_ = dir;
      return fail(Error::Io{platform::os_error_custom("no shell")});
    };
  }

  Result<void> run() { return silent_install(page_, args_, services_); }

  InstallerArgs args_;
  InstallPage page_;
  SilentInstallServices services_;
  std::vector<ProductSettingList> lists_;
  bool unique_ = true;
  InstallerWarnings warnings_;
  std::optional<Error> install_error_;
  std::optional<InstallConfig> installed_;
  std::optional<Path> post_uninstall_;
  std::vector<Product> asked_products_;
};

TEST_F(SilentInstall, InstallsTheTwoProductsWithTheRecordedResults) {
  page_.pre_install_results = {run_of(PreInstallAction::Continue, std::nullopt),
                               run_of(PreInstallAction::Warning, 26, "01.02.2020", true)};
  warnings_ = {{"first", 1}, {"second", 0}};
  LogCapture log;
  // Succeeds by default: eula "y", language EN, no products given and no settings.
  ASSERT_TRUE(run());
  ASSERT_TRUE(installed_);
  // Both products in this order, although the arguments name none.
  EXPECT_EQ(installed_->products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  // The inputs were applied to the same products that were then installed.
  EXPECT_EQ(asked_products_, installed_->products);
  EXPECT_TRUE(installed_->install_redistributable);
  EXPECT_FALSE(installed_->install_explorer_integration);
  EXPECT_FALSE(installed_->install_start_menu);
  EXPECT_EQ(installed_->install_dir, root() / "Pellora");
  EXPECT_EQ(installed_->log_file, root() / "x.log");
  EXPECT_EQ(installed_->pre_install_runs.size(), 2U);
  EXPECT_EQ(installed_->pre_install_runs[1].stdout, "01.02.2020");
  EXPECT_TRUE(installed_->user_inputs.empty());
  EXPECT_EQ(installed_->files.size(), 474U);
  // A successful install never starts the post-uninstall script.
  EXPECT_FALSE(post_uninstall_);

  std::vector<std::pair<LogLevel, std::string>> events;
  for (const auto& e : log.events()) {
    if (e.target == "installer::install") events.emplace_back(e.level, e.message);
  }
  // The Continue run logs nothing. The Warning run logs its message, then its stdout, then the
  // install warnings in order, all at Warn.
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogLevel::Warn, std::string(message_text(26, Language::EN))},
      {LogLevel::Warn, "01.02.2020"},
      {LogLevel::Warn, "first"},
      {LogLevel::Warn, "second"},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(SilentInstall, CommandLineChecksComeFirstAndInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> eula;
    Language language;
    std::vector<Product> products;
    std::string error;
  };
  const std::string languages =
      "Wrong configuration encountered: Please choose only from available languages: "
      "[DE, EN, ES, FR, IT, JA, KO, RU, ZH]";
  // The order of the checks shows in the rows. "no licence" also has a rejected language and
  // products, yet the licence error wins. "cs" has products, yet the language error wins. Only "y"
  // counts as acceptance, so "yes" is refused.
  const Case cases[] = {
      {"no licence", std::nullopt, Language::CS, {Product::Pellora}, "Missing term and condition for silent installer"},
      {"refused licence", "yes", Language::EN, {}, "Missing term and condition for silent installer"},
      {"cs", "y", Language::CS, {Product::Pellora}, languages},
      {"pt-br", "y", Language::PTBR, {}, languages},
      {"zh-hant", "y", Language::ZHT, {}, languages},
      {"products", "y", Language::JA, {Product::Pellora}, "Wrong configuration encountered: Products should be empty"},
      {"other product", "y", Language::EN, {Product::QDCore}, "Wrong configuration encountered: Products should be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    args_.accept_eula = c.eula;
    args_.language = c.language;
    args_.products = c.products;
    // Cleared each time, so EXPECT_FALSE(installed_) reflects only this case's run.
    installed_.reset();
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_error(result.error()), c.error);
    EXPECT_FALSE(installed_);
    EXPECT_FALSE(post_uninstall_);
  }
  args_.accept_eula = "y";
  args_.language = Language::JA;
  args_.products.clear();
  // Japanese with an empty product list passes every command-line check.
  EXPECT_TRUE(run());
}

TEST_F(SilentInstall, PreInstallOutcomes) {
  struct Case {
    const char* name;
    std::vector<PreInstallRun> results;
    bool succeeds;
    bool installs;
    std::vector<std::pair<LogLevel, std::string>> events;
  };
  const std::string t26(message_text(26, Language::EN));
  const std::string t6(message_text(6, Language::EN));
  // In the second row the Error run comes last but is logged first. The Continue run's message is
  // not logged, and the Error run's stdout "e" is left out because use_stdout is false. Finish
  // succeeds without installing and logs at Info.
  const Case cases[] = {
      {"none", {}, true, true, {}},
      {"error before warning, continue silent",
       {run_of(PreInstallAction::Continue, 6), run_of(PreInstallAction::Warning, 26, "w", true),
        run_of(PreInstallAction::Error, 6, "e", false)},
       false, false, {{LogLevel::Error, t6}, {LogLevel::Warn, t26}, {LogLevel::Warn, "w"}}},
      {"finish", {run_of(PreInstallAction::Finish, 26, "f", true)}, true, false,
       {{LogLevel::Info, t26}, {LogLevel::Info, "f"}}},
      {"error without message", {run_of(PreInstallAction::Error, std::nullopt, "e", true)}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_.pre_install_results = c.results;
    installed_.reset();
    LogCapture log;
    auto result = run();
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(fmt_error(result.error()), "Pre installer script returned error");
    }
    EXPECT_EQ(installed_.has_value(), c.installs);
    std::vector<std::pair<LogLevel, std::string>> events;
    for (const auto& e : log.events()) {
      if (e.target == "installer::install") events.emplace_back(e.level, e.message);
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(SilentInstall, InvalidSettingsAreAllReported) {
  ProductSettingList list;
  // The valid "ok" setting sits between two invalid ones, so the rows below check that every
  // invalid setting is reported, not only the first.
  list.settings = {text_setting("port_number", false, std::nullopt, "", 6), text_setting("ok", true),
                   text_setting("data_dir", false)};
  lists_ = {list};
  LogCapture log;
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_error(result.error()), "Wrong configuration encountered: One of more arguments have invalid values");
  // Underscores in the ids appear as hyphens, as in 'port-number'. A setting with a label logs
  // that message; data_dir has none and logs message 82.
  EXPECT_EQ(log.messages("installer::install"),
            (std::vector<std::string>{
                "Argument 'port-number' - value '': " + std::string(message_text(6, Language::EN)),
                "Argument 'data-dir' - value '': " + std::string(message_text(82, Language::EN))}));
  for (const auto& e : log.events()) {
    if (e.target == "installer::install") {
      EXPECT_EQ(e.level, LogLevel::Error);
    }
  }
  EXPECT_FALSE(installed_);
}

TEST_F(SilentInstall, EqualUniqueValuesAreRefused) {
  ProductSettingList list;
  // "plain" has no unique group, so the error names only port_a and port_b, in list order and with
  // underscores kept.
  list.settings = {text_setting("port_a", true, "ports", "80"), text_setting("plain", true),
                   text_setting("port_b", true, "ports", "80")};
  lists_ = {list};
  // The uniqueness service reports a clash, and the check refuses before any install.
  unique_ = false;
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_error(result.error()),
            "Wrong configuration encountered: The values of following arguments need to be unique: "
            "port_a, port_b");
  EXPECT_FALSE(installed_);
}

TEST_F(SilentInstall, FailedInstallationStartsThePostUninstallScript) {
  install_error_ = Error::WindowsExplorer{};
  LogCapture log;
  auto result = run();
  ASSERT_FALSE(result);
  // The install's own error is returned. The failed post-uninstall start is only logged.
  EXPECT_EQ(fmt_error(result.error()), "Windows Explorer found in running processes");
  // The post-uninstall script is started for the install folder.
  EXPECT_EQ(post_uninstall_, root() / "Pellora");
  EXPECT_TRUE(log.contains("Could not execute post uninstall IO Error: no shell"));
}

TEST(SilentInstallHelpers, CollectingOperations) {
  ProductSettingList a;
  a.settings = {text_setting("x_y", true, "k"), text_setting("z", false)};
  ProductSettingList b;
  b.settings = {text_setting("w", false, "k")};
  const std::vector<ProductSettingList> lists = {a, b};
  // Collects the ids of every setting with a unique group across all lists, in order, whatever its
  // validity.
  EXPECT_EQ(unique_setting_ids(lists), (std::vector<std::string>{"x_y", "w"}));
  // Invalid settings come back as pointers in list order across lists: z from a, then w from b.
  const auto invalid = invalid_settings(lists);
  ASSERT_EQ(invalid.size(), 2U);
  EXPECT_EQ(invalid[0]->common.input_id, "z");
  EXPECT_EQ(invalid[1]->common.input_id, "w");
  const std::vector<UserInput> inputs = {{"x_y", "1", false}, {"X_Y", "2", false}};
  // Ids match case-sensitively: x_y matches a setting, while X_Y is reported as useless.
  EXPECT_EQ(unmatched_user_inputs(inputs, lists),
            (std::vector<std::string>{"Useless argument 'X_Y'. One of the following product(s) is required: "}));
}

}  // namespace
}  // namespace installer
