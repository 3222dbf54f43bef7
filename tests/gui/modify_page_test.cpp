// The modify page on a headless window: the installed record's language and
// products, the lock check, the settings steps over test lists, and the modify
// and removal runs (stand-ins that the tests end as they need).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gui/configuration.hpp"
#include "gui/modify.hpp"
#include "gui/view_slot.hpp"
#include "gui_harness.hpp"
#include "gui/support/window_end.hpp"
#include "install_config_builders.hpp"
#include "pages.hpp"
#include "gui/support/forced_close.hpp"
#include "support/fresh_machine.hpp"
#include "gui/support/page_runs.hpp"

namespace installer::gui {
namespace {

using testing::Harness;
using testing::Outcome;
using testing::PatchCall;
using testing::RollbackCall;
using testing::ScriptedRun;

// The English note shown while the removal runs.
constexpr std::string_view kProcessNote = "The process might take some minutes. Please do not close the window.";

// Buttons are collected in recording order, so checks such as {"Exit", "Remove product"} also
// check the order in which they are drawn.
std::vector<const WidgetRecord*> buttons(const Harness& h) {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "button") out.push_back(&w);
  }
  return out;
}

std::vector<std::string> button_texts(const Harness& h) {
  std::vector<std::string> out;
  for (const WidgetRecord* w : buttons(h)) out.push_back(w->text);
  return out;
}

// A port number setting: digits only, unique among the ports.
ProductSetting port_setting(std::string id, std::string value) {
  // The setting is active, accepts only digits, and must be unique in the group "ports".
  // validate_setting runs once, so the returned setting already holds its validation state.
  ProductSetting setting;
  setting.common.input_id = std::move(id);
  setting.common.active = true;
  TextSetting text;
  text.value = std::move(value);
  text.pattern = "^[0-9]+$";
  text.unique_group = "ports";
  setting.kind = std::move(text);
  validate_setting(setting);
  return setting;
}

// Two settings steps of one port each.
std::vector<ProductSettingList> two_port_lists() {
  // The lists get indices 0 and 1, ids "port_0" and "port_1", and values 4711 + i, that is "4711"
  // and "4712". Both are valid and distinct.
  std::vector<ProductSettingList> lists(2);
  for (std::uint64_t i = 0; i < 2; ++i) {
    lists[i].index = i;
    lists[i].settings.push_back(port_setting("port_" + std::to_string(i), std::to_string(4711 + i)));
  }
  return lists;
}

class ModifyPageTest : public testing::PageRunsTest {
 protected:
  void SetUp() override {
    PageRunsTest::SetUp();
    // Each run logs to its own file in scratch. The language set here is EN, but the page takes
    // its language from the record.
    args_.log_file = machine_.scratch() / "this-run.log";
    args_.language = Language::EN;
  }
  // Releases all three runs the fixture can hold, so no test leaves one waiting.
  void release_runs() override {
    patch_->release();
    rollback_->release();
    held_close_->release();
  }

  // The record is given its old log file, Explorer integration and one pre-install run. The modify
  // tests expect the run's next configuration to keep the pre-install runs and the integration,
  // but to use this run's log file.
  InstallConfig installed(std::vector<Product> products, Language language) {
    InstallConfig config =
        new_install_config(machine_.scratch() / "Pellora 2026.1", machine_.scratch() / "old.log", language, true);
    config.products = std::move(products);
    config.install_explorer_integration = true;
    config.pre_install_runs = {{"dotnet", 3, PreInstallAction::Continue, false, "", std::nullopt}};
    return apply_build_config(std::move(config));
  }

  ModifyServices services() {
    // Each service captures its own copy of a fixture shared_ptr, so whatever the page calls is
    // recorded in the same objects the test reads.
    ModifyServices s;
    s.run_patch = [run = patch_](InstallConfig next, InstallConfig installed, bool retry) {
      return run->call({std::move(next), std::move(installed), retry});
    };
    s.rollback_modification = [run = rollback_](InstallConfig next, InstallConfig installed) {
      return run->call({std::move(next), std::move(installed)});
    };
    // Removing an installation passes an empty InstallConfig as next, so both rollback services
    // share one RollbackCall record.
    s.rollback_installation = [run = rollback_](InstallConfig installed) {
      return run->call({InstallConfig{}, std::move(installed)});
    };
    s.start_post_uninstall_script = [scripts = scripts_](const Path& dir) -> Result<void> {
      scripts->push_back(dir);
      return {};
    };
    // The lock check records only whether a next configuration was passed, and the forced close
    // records only the switch. Both return an empty check, so after either one the page sees no
    // holders.
    s.lock_check = [checks = checks_](const InstallConfig&, const InstallConfig* next) {
      checks->push_back(next != nullptr);
      return LockCheck{};
    };
    s.force_close = [closes = closes_](bool auto_close, const InstallConfig&, const InstallConfig*) {
      closes->push_back(auto_close);
      return LockCheck{};
    };
    s.setting_lists = [lists = lists_](std::span<const Product>, std::span<const UserInput>) { return *lists; };
    return s;
  }

  Page<ModifyBody> page(const InstallConfig& config, LockCheck lock = {}) {
    // The page is built from a clone of the record, and the given check then replaces the one
    // modify_page_new made.
    ModifyPage record = modify_page_new(clone_install_config(config), args_);
    record.lock_check = std::move(lock);
    return modify_page(std::move(record), args_.log_file, services());
  }

  installer::testing::FreshMachineRoot machine_;
  InstallerArgs args_;
  std::shared_ptr<ScriptedRun<PatchCall>> patch_ = std::make_shared<ScriptedRun<PatchCall>>();
  std::shared_ptr<ScriptedRun<RollbackCall>> rollback_ = std::make_shared<ScriptedRun<RollbackCall>>();
  std::shared_ptr<std::vector<Path>> scripts_ = std::make_shared<std::vector<Path>>();
  std::shared_ptr<std::vector<bool>> checks_ = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::vector<bool>> closes_ = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::vector<ProductSettingList>> lists_ = std::make_shared<std::vector<ProductSettingList>>();
  std::shared_ptr<testing::HeldForcedClose> held_close_ = std::make_shared<testing::HeldForcedClose>();
};

// The page speaks the installed record's language, offers "Install" at once
// and always installs the Explorer integration with the product.
TEST_F(ModifyPageTest, TheInstalledLanguageAndTheProductsOfTheRun) {
  // The third list repeats a product, yet the page body always holds {Pellora} and the run's next
  // configuration always holds Pellora then ZUZododazeZerararidez.
  const std::vector<std::vector<Product>> installed_products = {
      {Product::Pellora, Product::ZUZododazeZerararidez},
      {Product::Pellora},
      {Product::ZUZododazeZerararidez, Product::Pellora, Product::ZUZododazeZerararidez},
  };
  for (const auto& products : installed_products) {
    SCOPED_TRACE(products.size());
    const InstallConfig config = installed(products, Language::DE);
    // The run is held so that the busy view and the ignored close request can be checked before it
    // ends.
    patch_->script({Outcome::held()});
    Harness h;
    h.open(page(config));
    EXPECT_EQ(h.page<ModifyBody>().body.products, std::vector<Product>{Product::Pellora});
    EXPECT_EQ(h.page<ModifyBody>().head.language, Language::DE);
    h.frame();
    EXPECT_NE(h.find("Sie k\u00F6nnen die vorhandene Installation jetzt \u00E4ndern oder reparieren."), nullptr);
    ASSERT_EQ(button_texts(h), std::vector<std::string>{"Installieren"});
    EXPECT_EQ(buttons(h)[0]->fill, kPrimaryFill);

    h.click("Installieren");
    ASSERT_TRUE(frames_until_shown(
        h, "Die Reparatur/\u00C4nderung kann einige Minuten dauern. Bitte schlie\u00DFen Sie das Fenster nicht."));
    EXPECT_NE(h.find("", "busy_bar"), nullptr);
    h.close_request();
    EXPECT_FALSE(h.window().closed()) << "no close while the run goes on";
    patch_->release();
    ASSERT_TRUE(frames_until_shown(h, "Die Installation wurde erfolgreich abgeschlossen."));
    EXPECT_EQ(button_texts(h), std::vector<std::string>{"Beenden"});

    const auto calls = patch_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].retry);
    EXPECT_EQ(calls[0].installed, config);
    const InstallConfig& next = calls[0].next;
    EXPECT_EQ(next.products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
    EXPECT_EQ(next.language, Language::DE);
    EXPECT_EQ(next.log_file, args_.log_file) << "this run's log file";
    EXPECT_EQ(next.install_dir, config.install_dir);
    EXPECT_TRUE(next.install_explorer_integration);
    EXPECT_EQ(next.pre_install_runs, config.pre_install_runs);
    EXPECT_EQ(h.page<ModifyBody>().body.config, next);

    h.click("Beenden");
    EXPECT_TRUE(h.window().closed());
    EXPECT_TRUE(scripts_->empty());
    // The page captured the old ScriptedRun, so a fresh one is needed for the next iteration's
    // page to count only its own call.
    patch_ = std::make_shared<ScriptedRun<PatchCall>>();
  }
}

// A record in a language without catalogue texts of its own: the page shows
// the English texts and the run keeps the record's language.
TEST_F(ModifyPageTest, ARecordInALanguageWithoutTextsShowsTheEnglishOnes) {
  const InstallConfig config = installed({Product::Pellora}, Language::CS);
  patch_->script({Outcome::held()});
  Harness h;
  h.open(page(config));
  h.frame();
  EXPECT_EQ(h.page<ModifyBody>().head.language, Language::CS);
  EXPECT_NE(h.find("You can now modify or repair the existing installation."), nullptr);
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Install"});
  h.click("Install");
  ASSERT_TRUE(frames_until_shown(h, "The repair/modify process might take some minutes. Please do not close the window."));
  patch_->release();
  ASSERT_TRUE(frames_until_shown(h, "The installation was completed successfully."));
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});
  const auto calls = patch_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].next.language, Language::CS);
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

TEST_F(ModifyPageTest, HoldersFirstThenInstallAfterRetry) {
  Harness h;
  // One holder means the only button is "Retry", and it is not drawn as primary.
  h.open(page(installed({Product::Pellora}, Language::EN), LockCheck{{"holder.exe"}}));
  h.frame();
  EXPECT_NE(h.find("You can now modify or repair the existing installation."), nullptr);
  EXPECT_NE(h.find("\u2022 holder.exe"), nullptr);
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Retry"});
  EXPECT_FALSE(buttons(h)[0]->fill == kPrimaryFill);
  h.click("Retry");
  ASSERT_TRUE(frames_until_shown(h, "Install"));
  // "Retry" calls the forced close with the switch off. The empty check it returns clears the list
  // and brings up "Install".
  EXPECT_EQ(*closes_, std::vector<bool>{false});
  EXPECT_EQ(h.find("\u2022 holder.exe"), nullptr);
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Install"});
}

// "Retry" with several holders: the forced close goes on beside the frames,
// and the view of the new check follows it.
TEST_F(ModifyPageTest, TheForcedCloseLeavesTheWindowDrawing) {
  ModifyServices s = services();
  // The forced close is routed through held_close_, so the call can be held while frames keep
  // being drawn. It records false, the switch's default.
  s.force_close = [close = held_close_](bool auto_close, const InstallConfig&, const InstallConfig*) {
    return close->call(auto_close);
  };
  ModifyPage record = modify_page_new(installed({Product::Pellora}, Language::EN), args_);
  record.lock_check = LockCheck{{"a.exe", "b.exe", "c.exe"}};
  Harness h;
  h.open(modify_page(std::move(record), args_.log_file, std::move(s)));
  h.frame();
  testing::expect_forced_close_beside_the_frames(h, *held_close_, "Install");
  EXPECT_EQ(held_close_->calls(), std::vector<bool>{false});
  EXPECT_TRUE(patch_->calls().empty()) << "no run before Install";
}

TEST_F(ModifyPageTest, SettingsStepsContinueThenInstallWhileValidAndUnique) {
  *lists_ = two_port_lists();
  Harness h;
  h.open(page(installed({Product::Pellora}, Language::EN)));
  h.frame();
  // When settings lists exist, the start view offers "Continue" instead of "Install".
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
  EXPECT_FALSE(buttons(h)[0]->fill == kPrimaryFill);

  // The first step: "Continue" and Back to the start, which looks again.
  h.click("Continue");
  h.frame();
  ASSERT_EQ(button_texts(h), (std::vector<std::string>{"Continue", "Back"}));
  EXPECT_FALSE(buttons(h)[0]->fill == kPrimaryFill);
  EXPECT_TRUE(buttons(h)[0]->enabled);
  h.click("Back");
  h.frame();
  // Going back to the start runs the lock check again without a next configuration, which checks_
  // records as false.
  EXPECT_EQ(*checks_, std::vector<bool>{false});
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
  h.click("Continue");
  h.frame();
  h.click("Continue");
  h.frame();

  // The last step: primary "Install", disabled while a value is invalid or
  // repeats one of its group.
  auto& lists = h.page<ModifyBody>().body.product_settings;
  const WidgetRecord* install = h.find("Install", "button");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->fill, kPrimaryFill);
  EXPECT_TRUE(install->enabled);
  EXPECT_NE(h.find("Back", "button"), nullptr);
  struct Case {
    const char* value;
    bool enabled;
  };
  // "47a2" fails the digit pattern, and "4711" repeats port_0's value in the "ports" group. Only
  // "4800" enables "Install".
  for (const Case& c : {Case{"47a2", false}, Case{"4711", false}, Case{"4800", true}}) {
    SCOPED_TRACE(c.value);
    ProductSetting& port = lists[1].settings[0];
    std::get<TextSetting>(port.kind).value = c.value;
    validate_setting(port);
    h.frame();
    h.frame();
    ASSERT_NE(h.find("Install", "button"), nullptr);
    EXPECT_EQ(h.find("Install", "button")->enabled, c.enabled);
  }
  std::get<TextSetting>(lists[1].settings[0].kind).value = "4711";
  h.frame();
  h.click("Install");
  EXPECT_TRUE(patch_->calls().empty()) << "a disabled button does nothing";

  // Back to the first step and on again.
  h.click("Back");
  h.frame();
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Continue", "Back"}));
  h.click("Continue");
  // The value is changed after the view switches, and one frame is drawn before "Install". The run
  // then receives both ports' inputs, each with false as its third field.
  std::get<TextSetting>(lists[1].settings[0].kind).value = "4800";
  h.frame();
  h.click("Install");
  ASSERT_TRUE(frames_until_shown(h, "The installation was completed successfully."));
  const auto calls = patch_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].next.user_inputs,
            (std::vector<UserInput>{{"port_0", "4711", false}, {"port_1", "4800", false}}));
}

TEST_F(ModifyPageTest, NoListAtTheStepsIndexOffersOnlyExit) {
  Harness h;
  Page<ModifyBody> shown = page(installed({Product::Pellora}, Language::EN));
  // lists_ is empty, so opening the settings view at index 0 finds no list and shows the
  // corruption view with only "Exit".
  shown.current_view = modify_settings_view(0);
  h.open(std::move(shown));
  h.frame();
  h.frame();
  EXPECT_NE(h.find("The installation is corrupted"), nullptr);
  EXPECT_NE(h.find("\u2022 Could not get configuration"), nullptr);
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_TRUE(scripts_->empty());
}

TEST_F(ModifyPageTest, AFailedRunOffersTheRemovalOfBothConfigurations) {
  const InstallConfig config = installed({Product::Pellora, Product::ZUZododazeZerararidez}, Language::EN);
  // The patch fails once. The first removal fails and the second is held, so the busy view can be
  // checked before it is released.
  patch_->script({Outcome::failure(Error::Resource{"firewall said no"})});
  rollback_->script({Outcome::failure(Error::Resource{"could not remove"}), Outcome::held()});
  LogCapture log;
  Harness h;
  h.open(page(config));
  h.frame();
  h.click("Install");
  ASSERT_TRUE(frames_until_shown(h, "An error occurred during the process"));
  EXPECT_NE(h.find("\u2022 firewall said no"), nullptr);
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Exit", "Remove product"}));
  // The log line wraps the error's own text as "Installation error: Problem with resource: ...".
  EXPECT_EQ(log.messages("installer::gui::modify"),
            std::vector<std::string>{"Installation error: Problem with resource: firewall said no"});

  h.click("Remove product");
  ASSERT_TRUE(frames_until_shown(h, "\u2022 could not remove"));
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Exit", "Remove product"}));
  EXPECT_TRUE(log.contains("Modification-rollback error: Problem with resource: could not remove"));

  h.click("Remove product");
  ASSERT_TRUE(frames_until_shown(h, kProcessNote));
  EXPECT_NE(h.find("", "busy_bar"), nullptr);
  rollback_->release();
  ASSERT_TRUE(frames_until_shown(h, "The product was removed successfully."));
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});
  const auto removals = rollback_->calls();
  ASSERT_EQ(removals.size(), 2u);
  // A removal after a failed modification receives both the configuration the run used and the
  // installed record.
  EXPECT_EQ(removals[1].next, patch_->calls().at(0).next) << "the configuration of the run";
  EXPECT_EQ(removals[1].installed, config);
  EXPECT_EQ(patch_->calls().size(), 1u) << "the modify run is never retried";

  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  // "Exit" after a successful removal starts the post-uninstall script exactly once, with the
  // installation folder.
  EXPECT_EQ(*scripts_, std::vector<Path>{config.install_dir});
}

TEST_F(ModifyPageTest, WarningsShowBehindTheToggle) {
  // The run succeeds with one warning, so the success view shows the warning text and a "Show
  // warning(s)" toggle instead of the plain success note.
  patch_->script({Outcome::success({{"reporting tool said 2", 0}})});
  Harness h;
  h.open(page(installed({Product::Pellora}, Language::EN)));
  h.frame();
  h.click("Install");
  ASSERT_TRUE(frames_until_shown(h, "Show warning(s)"));
  EXPECT_NE(h.find("The installation was completed with some warnings."), nullptr);
  h.click("Show warning(s)");
  h.frame();
  EXPECT_NE(h.find("\u2022 reporting tool said 2"), nullptr);
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Exit", "Back"}));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

// Every end of the window on the removal's success starts the script that its
// "Exit" starts, once; ending on the failure step starts none.
TEST_F(ModifyPageTest, EveryEndOfTheWindowAfterTheRemovalStartsTheScript) {
  const InstallConfig config = installed({Product::Pellora}, Language::EN);
  struct Shown {
    const char* name;
    std::optional<Outcome> removal;  // "Remove product" on the failure, ending so
  };
  const Shown shown[] = {
      {"removed", Outcome::success()},
      {"removed with warnings", Outcome::success({{"could not delete X", 0}})},
      {"failure", std::nullopt},
  };
  for (const Shown& view : shown) {
    // For each shown view, every way of ending the window is tried. scripts_ is cleared each time,
    // and the removal is scripted only for the views reached through "Remove product".
    for (const testing::WindowEndCase& end : testing::kWindowEnds) {
      SCOPED_TRACE(std::string(view.name) + ", " + end.name);
      scripts_->clear();
      patch_->script({Outcome::failure(Error::Resource{"firewall said no"})});
      if (view.removal) rollback_->script({*view.removal});
      Harness h;
      h.open(page(config));
      h.frame();
      h.click("Install");
      ASSERT_TRUE(frames_until_shown(h, "Remove product"));
      if (view.removal) {
        h.click("Remove product");
        ASSERT_TRUE(frames_until_shown(h, "The product was removed successfully."));
      }
      // One more frame is drawn, so the view reached is on screen before the window is ended.
      h.frame();
      testing::end_window<ModifyBody>(h, end.end);
      // A script starts only when the removal succeeded; ending from the failure view leaves
      // scripts_ empty.
      EXPECT_EQ(*scripts_, view.removal ? std::vector<Path>{config.install_dir} : std::vector<Path>{});
    }
  }
}

}  // namespace
}  // namespace installer::gui
