// The patch page on a headless window: the version lines read from the
// uninstall entry, the lock check and the licence, and the patch, retry and
// removal runs (stand-ins that the tests end as they need).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "defaults.hpp"
#include "gui/patch.hpp"
#include "gui/view_slot.hpp"
#include "gui_harness.hpp"
#include "gui/support/window_end.hpp"
#include "install_config_builders.hpp"
#include "pages.hpp"
#include "platform/registry.hpp"
#include "platform/shell_execute.hpp"
#include "registry_values.hpp"
#include "gui/support/forced_close.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "gui/support/page_runs.hpp"
#include "uninstall_key.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing::Harness;
using testing::Outcome;
using testing::PatchCall;
using testing::RollbackCall;
using testing::ScriptedRun;

// Label of the confirmation button on the licence view; tests both click it and look it up with
// the kind "button", so it must match the drawn text exactly.
constexpr std::string_view kAccept = "Accept & Install service pack";

// Collects the recorded widgets of kind "button" in the recorder's order, so a test that compares
// the whole list also fixes the order and count of the buttons on a view.
std::vector<const WidgetRecord*> buttons(const Harness& h) {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "button") out.push_back(&w);
  }
  return out;
}

// Texts of the buttons from buttons(), in the same order; the tests compare these lists whole, so
// an extra or reordered button fails them.
std::vector<std::string> button_texts(const Harness& h) {
  std::vector<std::string> out;
  for (const WidgetRecord* w : buttons(h)) out.push_back(w->text);
  return out;
}

// Writes the release's uninstall entry with DisplayVersion and, when given, Patch.
void seed_entry(std::optional<reg::ValueType> patch_type, std::vector<std::uint8_t> patch_bytes) {
  // Opens or creates the release's uninstall entry with full access; an ASSERT in this helper
  // returns only from the helper, and the test goes on to its own checks.
  auto key = reg::create_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(reg::set_value(key->key, "DisplayVersion", reg::ValueType::Sz, sz_bytes("2026.1")));
  (void)reg::delete_value(key->key, "Patch");
  // The old Patch value was deleted just above, with its result ignored because it may not exist.
  // The cases of one test share the machine, so without that step the "missing" case would read
  // the previous case's value.
  if (patch_type) {
    ASSERT_TRUE(reg::set_value(key->key, "Patch", *patch_type, patch_bytes));
  }
}

// Adds to PageRunsTest the installed configuration, the arguments of this run, and shared records
// of every service call the patch page makes.
class PatchPageTest : public testing::PageRunsTest {
 protected:
  // Gives the installed configuration choices other than the defaults (explorer integration on,
  // start menu off, a user input and a pre-install run), so copying them into the new
  // configuration can be told apart from rebuilding it.
  void SetUp() override {
    PageRunsTest::SetUp();
    installed_ = new_install_config(machine_.scratch() / "Pellora 2026.1", machine_.scratch() / "old.log",
                                    Language::EN, true);
    installed_.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    installed_.install_explorer_integration = true;
    installed_.install_start_menu = false;
    installed_.user_inputs = {{"port", "4711", false}};
    installed_.pre_install_runs = {{"dotnet", 3, PreInstallAction::Continue, false, "", std::nullopt}};
    // BackFindsAProgramStartedMeanwhile asserts that the configuration resulting from this step
    // lists qdpv.exe among its files.
    installed_ = apply_build_config(std::move(installed_));
    // Differs from the installed configuration's old.log, so a check on next.log_file shows
    // whether the value came from this run's arguments.
    args_.log_file = machine_.scratch() / "this-run.log";
  }
  // Ends every held run, the patch, the rollback and the held forced close, so that no run is left
  // waiting.
  void release_runs() override {
    patch_->release();
    rollback_->release();
    held_close_->release();
  }

  // Each lambda captures copies of the fixture's shared pointers, so calls stay visible through
  // the members after the page owns the services. A member replaced later, such as rollback_ in
  // the last test, reaches only services built after the replacement.
  PatchServices services() {
    PatchServices s;
    // The retry flag is false for the first start and true for each start from Retry, as
    // FailuresRetryAndRemoval checks.
    s.run_patch = [run = patch_](InstallConfig next, InstallConfig installed, bool retry) {
      return run->call({std::move(next), std::move(installed), retry});
    };
    s.rollback_modification = [run = rollback_](InstallConfig next, InstallConfig installed) {
      return run->call({std::move(next), std::move(installed)});
    };
    // Records the directory before failing, so a start that fails is still counted in scripts_;
    // the failure text shows up in the log checked by AScriptThatCannotStart.
    s.start_post_uninstall_script = [scripts = scripts_, fails = script_fails_](const Path& dir) -> Result<void> {
      scripts->push_back(dir);
      if (*fails) return fail(Error::Resource{"no script today"});
      return {};
    };
    // Records whether a new configuration was passed: false means the check ran before any new
    // configuration was built, as when Back leaves the licence view.
    s.lock_check = [checks = checks_, holders = holders_](const InstallConfig&, const InstallConfig* next) {
      checks->push_back(next != nullptr);
      // Reports whatever holders the test has put in holders_ at the moment of the check.
      return LockCheck{*holders};
    };
    // Records the auto-close switch and empties holders_, so the lock check that follows Retry
    // finds no holder and the start view returns.
    s.force_close = [closes = closes_, holders = holders_](bool auto_close, const InstallConfig&,
                                                           const InstallConfig*) {
      closes->push_back(auto_close);
      holders->clear();
      return LockCheck{};
    };
    return s;
  }

  // The page as the window shows it, built from the data page.
  Page<PatchBody> page(LockCheck lock = {}) {
    // Works on a clone, so installed_ stays unchanged and can be compared with the installed
    // configuration each run receives.
    PatchPage record = patch_page_new(clone_install_config(installed_), args_);
    record.lock_check = std::move(lock);
    return patch_page(std::move(record), args_.log_file, services());
  }

  // From the start view to the first frame of the progress view.
  void start_patch(Harness& h) {
    h.open(page());
    h.frame();
    h.click("Continue");
    h.frame();
    h.click(kAccept);
  }

  installer::testing::FreshMachineRoot machine_;
  InstallConfig installed_;
  InstallerArgs args_;
  // Each member lives in a shared_ptr because the services' lambdas share it with the fixture, and
  // the tests read and script it while the page runs.
  std::shared_ptr<ScriptedRun<PatchCall>> patch_ = std::make_shared<ScriptedRun<PatchCall>>();
  std::shared_ptr<ScriptedRun<RollbackCall>> rollback_ = std::make_shared<ScriptedRun<RollbackCall>>();
  std::shared_ptr<std::vector<Path>> scripts_ = std::make_shared<std::vector<Path>>();
  std::shared_ptr<bool> script_fails_ = std::make_shared<bool>(false);
  std::shared_ptr<std::vector<bool>> checks_ = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::vector<bool>> closes_ = std::make_shared<std::vector<bool>>();
  // Shared by lock_check and force_close: the tests fill it to stand for running programs, and
  // force_close empties it.
  std::shared_ptr<std::vector<std::string>> holders_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<testing::HeldForcedClose> held_close_ = std::make_shared<testing::HeldForcedClose>();
};

// Only a four-byte DWORD gives the patch number. For example, {0,0,0,3} read big-endian and
// {3,0,0,0} read little-endian both give 3 and the line "Installed version: 2026.1.3", while an
// eight-byte DWORD, text, a missing value and zero all show .0.
TEST_F(PatchPageTest, TheInstalledPatchFromTheEntryShowsAboveTheVersionToInstall) {
  struct Case {
    const char* name;
    std::optional<reg::ValueType> type;
    std::vector<std::uint8_t> bytes;
    std::uint32_t patch;
  };
  const Case cases[] = {
      {"big-endian dword", reg::ValueType::DwordBigEndian, {0, 0, 0, 3}, 3},
      {"dword", reg::ValueType::Dword, {3, 0, 0, 0}, 3},
      {"dword of 8 bytes", reg::ValueType::Dword, {3, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"text", reg::ValueType::Sz, sz_bytes("3"), 0},
      {"missing", std::nullopt, {}, 0},
      {"zero", reg::ValueType::Dword, {0, 0, 0, 0}, 0},
  };
  // Each case rewrites the same entry and opens a new window, so a case only sees its own value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed_entry(c.type, c.bytes);
    LogCapture log;
    Harness h;
    h.open(page());
    // Checked before the first frame: the entry is read when the page is opened, not when it is
    // drawn.
    EXPECT_EQ(h.page<PatchBody>().body.installed_patch, c.patch);
    EXPECT_EQ(h.page<PatchBody>().body.installed_version, "2026.1");
    h.frame();
    const WidgetRecord* installed = h.find("Installed version: 2026.1." + std::to_string(c.patch));
    const WidgetRecord* offered = h.find("Version to install: 2026.1.0");
    ASSERT_NE(installed, nullptr);
    ASSERT_NE(offered, nullptr);
    // The bottom of the installed line lies above the top of the offered line, so the installed
    // version is drawn first.
    EXPECT_LT(installed->rect.y1, offered->rect.y0);
    EXPECT_NE(h.find("Update service pack"), nullptr);
    // Even the unreadable values log nothing on this target; they fall back to patch 0 silently.
    EXPECT_TRUE(log.messages("installer::gui::patch").empty());
  }
}

// No seed_entry here, so the release has no uninstall entry at all.
TEST_F(PatchPageTest, WithoutAnEntryTheErrorIsLoggedAndTheInstalledVersionIsEmpty) {
  LogCapture log;
  Harness h;
  h.open(page());
  h.frame();
  const auto messages = log.messages("installer::gui::patch");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Could not read registry: ")) << messages[0];
  for (const LogEvent& e : log.events()) {
    if (e.target == "installer::gui::patch") {
      EXPECT_EQ(e.level, LogLevel::Error);
    }
  }
  // The empty version and the patch number 0 give ".0".
  EXPECT_NE(h.find("Installed version: .0"), nullptr);
  EXPECT_NE(h.find("Version to install: 2026.1.0"), nullptr);
}

TEST_F(PatchPageTest, OnlyTheConfirmationIsPrimaryAndBackLooksForHoldersAgain) {
  Harness h;
  h.open(page());
  h.frame();
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
  // Continue on the start view is drawn without the primary fill; only the licence confirmation
  // has it.
  EXPECT_FALSE(buttons(h)[0]->fill == kPrimaryFill);
  h.click("Continue");
  h.frame();
  const WidgetRecord* accept = h.find(kAccept, "button");
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->fill, kPrimaryFill);
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{std::string(kAccept), "Back"}));
  EXPECT_NE(h.find("Please read the license agreement carefully:"), nullptr);
  const auto& widgets = h.recorder().widgets();
  EXPECT_TRUE(std::any_of(widgets.begin(), widgets.end(), [](const WidgetRecord& w) {
    return w.text.starts_with("END USER LICENCE AGREEMENT FOR PELLORA 2026.1");
  })) << "the licence text";

  // A program started meanwhile holds a binary: Back shows it and offers Retry.
  *holders_ = {"holder.exe"};
  // Back from the licence runs a new lock check rather than returning straight to the start view.
  h.click("Back");
  h.frame();
  // The single recorded check is Back's, made with no new configuration; opening the page with a
  // LockCheck did not call the service.
  EXPECT_EQ(*checks_, std::vector<bool>{false}) << "no new configuration yet";
  EXPECT_NE(h.find("\u2022 holder.exe"), nullptr);
  EXPECT_NE(h.find("Update service pack"), nullptr);
  EXPECT_NE(h.find("Version to install: 2026.1.0"), nullptr);
  // With holders present, Retry replaces Continue, so the user cannot go on past a held binary.
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Retry"});
  EXPECT_FALSE(buttons(h)[0]->fill == kPrimaryFill);
  EXPECT_EQ(h.find("Continue"), nullptr);

  h.click("Retry");
  // Retry runs the forced close and then a new check; the view changes over several frames, hence
  // the wait.
  ASSERT_TRUE(frames_until_shown(h, "Continue"));
  // The auto-close argument is false.
  EXPECT_EQ(*closes_, std::vector<bool>{false}) << "the switch was left off";
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
}

// "Retry" with several holders: the forced close goes on beside the frames,
// and the view of the new check follows it.
TEST_F(PatchPageTest, TheForcedCloseLeavesTheWindowDrawing) {
  // Replaces force_close with the held close, which does not return until the shared helper lets
  // it, so the window can be checked for drawing meanwhile.
  PatchServices s = services();
  s.force_close = [close = held_close_](bool auto_close, const InstallConfig&, const InstallConfig*) {
    return close->call(auto_close);
  };
  PatchPage record = patch_page_new(clone_install_config(installed_), args_);
  // Three holders given directly, so the first view already offers Retry without a lock check.
  record.lock_check = LockCheck{{"a.exe", "b.exe", "c.exe"}};
  Harness h;
  h.open(patch_page(std::move(record), args_.log_file, std::move(s)));
  h.frame();
  testing::expect_forced_close_beside_the_frames(h, *held_close_, "Continue");
  EXPECT_EQ(held_close_->calls(), std::vector<bool>{false});
}

// With the real check: a program that starts holding an installed binary
// while the licence shows is found by Back, and Retry lets the user on once it
// has ended.
TEST_F(PatchPageTest, BackFindsAProgramStartedMeanwhile) {
  // A precondition: the built configuration must list qdpv.exe, or there is no installed binary
  // for a program to hold.
  ASSERT_NE(std::find(installed_.files.begin(), installed_.files.end(), "qdpv.exe"), installed_.files.end());
  const fs::path binary = installed_.install_dir / "qdpv.exe";
  fs::create_directories(binary.parent_path());
  // The binary must exist on disk for the helper process to hold it open.
  std::ofstream(binary) << "binary";
  PatchServices real = services();
  // The real check and forced close replace the recording ones, while the patch and rollback
  // services stay as recorded.
  real.lock_check = [](const InstallConfig& installed, const InstallConfig* next) {
    return installation_locking_processes(installed, next);
  };
  real.force_close = [](bool auto_close, const InstallConfig& installed, const InstallConfig* next) {
    return force_close_applications(auto_close, installed, next);
  };
  Harness h;
  h.open(patch_page(patch_page_new(clone_install_config(installed_), args_), args_.log_file, std::move(real)));
  h.frame();
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
  h.click("Continue");
  h.frame();

  // Kept in an optional so that reset() can end the holder partway through the test, before Retry.
  std::optional<installer::testing::HolderProcesses> holders(std::in_place);
  const std::uint32_t pid =
      holders->start(machine_.scratch() / "viewer" / "viewer.exe", "hold " + binary.string() + "\n");
  ASSERT_NE(pid, 0u);
  h.click("Back");
  h.frame();
  EXPECT_NE(h.find("\u2022 viewer.exe"), nullptr);
  ASSERT_EQ(button_texts(h), std::vector<std::string>{"Retry"});

  // Ends the holders, then waits up to 30 seconds for the process to be gone, because a Retry
  // while it still runs would find it again.
  holders.reset();
  ASSERT_TRUE(installer::testing::wait_until([&] { return !installer::testing::process_running(pid); },
                                             std::chrono::seconds(30)));
  h.click("Retry");
  ASSERT_TRUE(frames_until_shown(h, "Continue"));
  EXPECT_EQ(h.find("\u2022 viewer.exe"), nullptr);
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Continue"});
}

TEST_F(PatchPageTest, ASuccessShowsTheNoteAndAsksForAttentionOnEveryFrame) {
  patch_->script({Outcome::held()});
  Harness h;
  start_patch(h);
  ASSERT_TRUE(frames_until_shown(h, "The process might take some minutes. Please do not close the window."));
  // The busy bar is found by its kind alone, with empty text.
  EXPECT_NE(h.find("", "busy_bar"), nullptr);
  h.close_request();
  // A close request while the patch runs is ignored; the window stays open.
  EXPECT_FALSE(h.window().closed()) << "no close while the patch runs";
  patch_->release();
  ASSERT_TRUE(frames_until_shown(h, "The service pack was installed successfully."));
  // Each frame of the success view asks for attention once more, so one frame raises the count by
  // exactly one.
  const int attention = h.window().commands().attention;
  h.frame();
  EXPECT_EQ(h.window().commands().attention, attention + 1);
  const WidgetRecord* note = h.find("The service pack was installed successfully.");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text_colour, (Rgba{112, 198, 71, 255}));
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});

  // One call, and not a retry. Installed is the unchanged configuration, and next matches a fresh
  // patch_install_config once both pass through without_time.
  const auto calls = patch_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].retry);
  EXPECT_EQ(calls[0].installed, installed_);
  EXPECT_EQ(testing::without_time(calls[0].next),
            testing::without_time(patch_install_config(installed_, args_.log_file)));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  // Exit after a successful patch starts no post-uninstall script; only Exit after a removal does.
  EXPECT_TRUE(scripts_->empty());
}

// The new configuration keeps what the installed one chose and names this
// run's log file.
TEST_F(PatchPageTest, TheNewConfigurationKeepsTheInstalledChoices) {
  // Every choice comes from installed_ except log_file, which is this run's log rather than
  // old.log.
  const InstallConfig next = patch_install_config(installed_, args_.log_file);
  EXPECT_EQ(next.install_dir, installed_.install_dir);
  EXPECT_EQ(next.language, installed_.language);
  EXPECT_EQ(next.products, installed_.products);
  EXPECT_EQ(next.install_redistributable, installed_.install_redistributable);
  EXPECT_EQ(next.install_explorer_integration, true);
  EXPECT_EQ(next.install_start_menu, false);
  EXPECT_EQ(next.user_inputs, installed_.user_inputs);
  EXPECT_EQ(next.pre_install_runs, installed_.pre_install_runs);
  EXPECT_EQ(next.log_file, args_.log_file);
  EXPECT_EQ(next.files, installed_.files);
}

TEST_F(PatchPageTest, WarningsShowBehindTheToggle) {
  // A success carrying one warning gives the warnings note, with the list hidden until the toggle
  // is clicked.
  patch_->script({Outcome::success({{"reporting tool said 2", 0}})});
  Harness h;
  start_patch(h);
  ASSERT_TRUE(frames_until_shown(h, "Show warning(s)"));
  EXPECT_NE(h.find("The installation was completed with some warnings."), nullptr);
  EXPECT_EQ(h.find("\u2022 reporting tool said 2"), nullptr);
  h.click("Show warning(s)");
  h.frame();
  EXPECT_NE(h.find("\u2022 reporting tool said 2"), nullptr);
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

// Every failed run, also of a retry, ends in the failure view; "Remove
// product" removes what the last start built.
TEST_F(PatchPageTest, FailuresRetryAndRemoval) {
  const Error install_failed = Error::Resource{"firewall said no"};
  // The second run ends by an exception; its message shows as "task failed: boom" and is logged as
  // an Async Join Error.
  patch_->script({Outcome::failure(install_failed), Outcome::thrown("boom"), Outcome::failure(install_failed)});
  // The first removal fails, and the second is held until the test releases it.
  rollback_->script({Outcome::failure(Error::Resource{"could not remove"}), Outcome::held()});
  LogCapture log;
  Harness h;
  start_patch(h);
  const std::vector<std::string> failure_buttons = {"Exit", "Remove product", "Retry"};
  const std::vector<std::string> lines = {"\u2022 firewall said no", "\u2022 task failed: boom",
                                          "\u2022 firewall said no"};
  // Checks the failure view after each of the three runs, and clicks Retry after all but the last.
  for (std::size_t run = 0; run < lines.size(); ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(frames_until_shown(h, "An error occurred during the process"));
    EXPECT_NE(h.find(lines[run]), nullptr);
    EXPECT_EQ(button_texts(h), failure_buttons);
    EXPECT_EQ(h.find("The service pack was installed successfully."), nullptr);
    // No run is pending while the failure view shows.
    EXPECT_FALSE(h.page<PatchBody>().head.promise.has_value());
    // What the last start built is not used again by the next.
    h.page<PatchBody>().body.config->log_file = "stale";
    // The log_file changed just above is overwritten by the next start, which the calls checked
    // below prove by matching a fresh configuration.
    if (run + 1 < lines.size()) h.click("Retry");
  }
  const auto calls = patch_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].retry);
  EXPECT_TRUE(calls[1].retry);
  EXPECT_TRUE(calls[2].retry);
  // Each start builds its next configuration afresh, and each receives the same installed
  // configuration.
  for (const PatchCall& call : calls) {
    EXPECT_EQ(testing::without_time(call.next),
              testing::without_time(patch_install_config(installed_, args_.log_file)))
        << "built afresh for each start";
    EXPECT_EQ(call.installed, installed_);
  }
  // Only the "Patching" messages are kept; the same target also logs others, such as the rollback
  // error.
  std::vector<std::string> errors;
  for (const LogEvent& e : log.events()) {
    if (e.target == "installer::gui::patch" && e.message.starts_with("Patching")) errors.push_back(e.message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"Patching error: Problem with resource: firewall said no",
                                              "Patching error: Async Join Error: task failed: boom",
                                              "Patching error: Problem with resource: firewall said no"}));

  // The removal fails first: the same failure view again.
  h.page<PatchBody>().body.config->log_file = "marker of the last start";
  // The marker set just above lets the removal's next.log_file show which configuration the
  // removal received.
  h.click("Remove product");
  ASSERT_TRUE(frames_until_shown(h, "\u2022 could not remove"));
  EXPECT_EQ(button_texts(h), failure_buttons);
  // A failed removal logs under "Patch-rollback error" and keeps the same three failure buttons,
  // so it can be tried again.
  EXPECT_TRUE(log.contains("Patch-rollback error: Problem with resource: could not remove"));

  h.click("Remove product");
  ASSERT_TRUE(frames_until_shown(h, "The process might take some minutes. Please do not close the window."));
  EXPECT_NE(h.find("", "busy_bar"), nullptr);
  rollback_->release();
  ASSERT_TRUE(frames_until_shown(h, "The product was removed successfully."));
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});
  const auto removals = rollback_->calls();
  ASSERT_EQ(removals.size(), 2u);
  // The removal uses the configuration of the last start as it stands, marker included, rather
  // than building a new one.
  EXPECT_EQ(removals[1].next.log_file, "marker of the last start") << "the configuration of the last start";
  EXPECT_EQ(removals[1].installed, installed_);
  // Neither removal started the patch again.
  EXPECT_EQ(patch_->calls().size(), 3u) << "no run of the patch meanwhile";

  EXPECT_TRUE(scripts_->empty());
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  // The post-uninstall script starts only on this Exit, once, with the install directory.
  EXPECT_EQ(*scripts_, std::vector<Path>{installed_.install_dir});
}

// The script fails to start here, yet Exit still closes the window.
TEST_F(PatchPageTest, AScriptThatCannotStartIsLoggedAndTheWindowClosesAllTheSame) {
  patch_->script({Outcome::failure(Error::Resource{"broken"})});
  *script_fails_ = true;
  LogCapture log;
  Harness h;
  start_patch(h);
  ASSERT_TRUE(frames_until_shown(h, "Remove product"));
  h.click("Remove product");
  ASSERT_TRUE(frames_until_shown(h, "The product was removed successfully."));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  // The failure is logged with the text of the script error.
  EXPECT_TRUE(log.contains("Could not execute post uninstall Problem with resource: no script today"));
}

// The removal after a failed patch owes the script that its "Exit" starts to
// every other end of the window: the close button on its success, and a window
// lost while the removal still goes on (once the removal has ended well).
TEST_F(PatchPageTest, TheCloseButtonOrALostWindowAfterTheRemovalStartsTheScript) {
  // One way the window can end after a removal; warnings are what the removal reports it could not
  // remove.
  struct Ending {
    const char* name;
    bool lost_during_removal;
    InstallerWarnings warnings;  // what the removal could not remove
  };
  const InstallerWarnings warnings{{"could not delete X", 0}};
  const Ending endings[] = {
      {"close button on its success", false, {}},
      {"close button on its success with warnings", false, warnings},
      {"lost during the removal", true, {}},
      {"lost during the removal, which leaves warnings", true, warnings},
  };
  for (const Ending& ending : endings) {
    const bool lost_during_removal = ending.lost_during_removal;
    SCOPED_TRACE(ending.name);
    scripts_->clear();
    patch_->script({Outcome::failure(Error::Resource{"firewall said no"})});
    // A held removal lets the window be lost while it still runs; a successful one ends at once
    // with the given warnings.
    rollback_->script({lost_during_removal ? Outcome::held(ending.warnings) : Outcome::success(ending.warnings)});
    Harness h;
    start_patch(h);
    ASSERT_TRUE(frames_until_shown(h, "Remove product"));
    h.click("Remove product");
    if (lost_during_removal) {
      // Frames until the removal has been called once, then releases it so that it ends well after
      // the window is lost.
      ASSERT_TRUE(frames_until(h, [&] { return rollback_->calls().size() == 1; }));
      rollback_->release();
      // The lost-window end yields no outcome to show, yet the script below must still have
      // started.
      EXPECT_EQ(window_outcome(h.page<PatchBody>().head, testing::kLostWindowText), std::nullopt);
    } else {
      ASSERT_TRUE(frames_until_shown(h, "The product was removed successfully."));
      h.frame();
      // Ends the window through its close button instead of Exit.
      testing::end_window<PatchBody>(h, testing::WindowEnd::CloseButton);
    }
    // In every ending the script starts exactly once, with the install directory.
    EXPECT_EQ(*scripts_, std::vector<Path>{installed_.install_dir});
    // A fresh rollback run for the next ending, so its call count starts at zero for the size
    // check above; the next start_patch builds services that capture it.
    rollback_ = std::make_shared<ScriptedRun<RollbackCall>>();
  }
}

}  // namespace
}  // namespace installer::gui
