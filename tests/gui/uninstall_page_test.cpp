// The uninstall page on a headless window, its runs played by stand-ins that
// answer with warnings, an error or an exception, or are held until the test
// lets them end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "gui/uninstall.hpp"
#include "gui_harness.hpp"
#include "gui/support/window_end.hpp"
#include "platform/faults.hpp"
#include "platform/system_programs.hpp"
#include "runtime.hpp"
#include "gui/support/forced_close.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// The exact RGBA text colours the result lines are compared with: error for the failure heading,
// warning for the warnings note and its list, success for the removal line.
constexpr Rgba kError{216, 41, 47, 255};
constexpr Rgba kWarning{241, 196, 0, 255};
constexpr Rgba kSuccess{112, 198, 71, 255};

// The English texts the tests look for; h.find matches a widget by its whole text, so a change of
// wording on the page must be made here too.
const std::string kQuestion = "You are about to uninstall this product";
const std::string kPending = "The deinstallation process might take some minutes. Please do not close the window.";
const std::string kRemoved = "The product was removed successfully.";
const std::string kWithWarnings = "The product was removed with some warnings.";
const std::string kCloseProcesses = "Please close the following processes and try again:";
const std::string kFailureHeading = "An error occurred during the process";
// The label of the toggle that, when clicked before "Retry", makes the forced close ask for
// automatic closing (true as its first argument).
const std::string kSwitch = "Try to automatically close the applications";

// A run of the stand-in services: records each call, then waits while held
// and answers what the test set (or throws).
class FakeRun {
 public:
  // Sets what each later call returns; the lock is needed because the call runs on the runtime's
  // worker thread while the test thread sets it.
  void answer(RunResult result) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(result);
  }
  // Once the text is non-empty every later call throws runtime_error with it instead of returning
  // the answer; answer() does not undo this.
  void throw_on_call(std::string what) {
    std::lock_guard lock(mutex_);
    throw_ = std::move(what);
  }
  // Calls that come after this wait inside operator() until release(), so the test can look at the
  // page while its run is pending.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // The flag is cleared under the lock and the waiters are woken after it is dropped; notify_all
  // wakes every held call, not just one.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // The call is recorded and called_ signalled before the wait, so calls_when() sees a held call;
  // after the wait (at most 120s) a set throw text wins over the answer.
  RunResult operator()(InstallConfig config) {
    std::unique_lock lock(mutex_);
    calls_.push_back(config.install_dir);
    called_.notify_all();
    // Bounded, so that a test that fails while holding cannot hang the run.
    changed_.wait_for(lock, 120s, [&] { return !held_; });
    if (!throw_.empty()) throw std::runtime_error(throw_);
    return answer_;
  }
  // A copy taken under the lock, so the test can read it while a call is still running on the
  // worker.
  std::vector<Path> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls once there are `count` (the run starts on a worker).
  std::vector<Path> calls_when(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // After 60s it returns whatever calls there are, even fewer than `count`; the test's EXPECT
    // then shows the shortfall instead of hanging.
    called_.wait_for(lock, 60s, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  // Both the mutex and called_ are mutable because the const readers lock and calls_when() waits;
  // changed_ is only waited on in operator(), which is not const.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  mutable std::condition_variable called_;
  bool held_ = false;
  std::string throw_;
  // By default a call answers with an empty warnings list, which the tests treat as a run that
  // removed the product without warnings.
  RunResult answer_ = InstallerWarnings{};
  std::vector<Path> calls_;
};

class UninstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    // The guard stays entered until TearDown, which drops it before shutting the runtime down.
    enter_.emplace(*runtime_);
  }
  void TearDown() override {
    run->release();
    removal->release();
    held_close->release();
    enter_.reset();
    runtime_->shutdown();
  }

  // The uninstall and removal services capture copies of the shared_ptrs, so a call still running
  // on the worker keeps its FakeRun alive; the other three record into the fixture through `this`
  // and answer from its fields at the time of the call.
  UninstallServices services() {
    UninstallServices s;
    s.uninstall = [r = run](InstallConfig c) { return (*r)(std::move(c)); };
    s.remove_installed_files = [r = removal](InstallConfig c) { return (*r)(std::move(c)); };
    s.start_post_uninstall_script = [this](const Path& dir) -> Result<void> {
      scripts.push_back(dir);
      // With script_fails set, the script service answers with OS error 13, which the page is
      // expected to log as "Permission denied (os error 13)".
      if (script_fails) return fail(Error::Io{platform::os_error_from_code(13)});
      return {};
    };
    // Each check is recorded and answers the current `holders`, so a test must set holders before
    // the run's result arrives.
    s.locking_processes = [this](const InstallConfig& c) {
      lock_checks.push_back(c.install_dir);
      return holders;
    };
    // Records whether automatic closing was asked, together with the install dir, and returns
    // after_close as the new lock check the page shows.
    s.force_close = [this](bool auto_close, const InstallConfig& c) {
      forced.push_back({auto_close, c.install_dir});
      return after_close;
    };
    return s;
  }

  // English by default, with a log file path that does not exist; the default LockCheck has no
  // holders, so the page starts on the plain question.
  UninstallPage record(LockCheck lock = {}, Language language = Language::EN) {
    UninstallPage page;
    page.config.install_dir = install_dir;
    page.config.language = language;
    page.log_file = "/nowhere/installer.log";
    page.language = language;
    page.lock_check = std::move(lock);
    return page;
  }

  // The empty second argument is the log file passed to the page (see
  // TheRecordsLanguageAndLogFile); the frame records the first view before the test looks at it.
  void open(Harness& h, LockCheck lock = {}, Language language = Language::EN) {
    h.open(uninstall_page(record(std::move(lock), language), {}, services()));
    h.frame();
  }

  // Opens the page, runs the uninstall and opens the details of the
  // warnings view it ends on; false when that view does not come.
  bool open_warning_details(Harness& h) {
    // Relies on the default answer having been changed to warnings; with an answer without
    // warnings "Show warning(s)" never shows and this returns false after 60s.
    open(h);
    h.click("Uninstall");
    if (!frames_until(h, "Show warning(s)")) return false;
    h.click("Show warning(s)");
    // The extra frame records the details view that the click switched to.
    h.frame();
    return true;
  }

  // Frames until `text` shows (the run ends on a worker).
  static bool frames_until(Harness& h, const std::string& text) {
    // Polls for up to 60s, 2ms apart, drawing a frame on each turn, because the view only changes
    // on a frame that picks up the worker's result; a text that is already shown returns after one
    // frame.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      h.frame();
      if (h.find(text) != nullptr) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // The labels of the recorded buttons in the recorder's order; tests compare the whole list, so
  // an extra or reordered button fails them.
  static std::vector<std::string> buttons(const Harness& h) {
    std::vector<std::string> out;
    for (const WidgetRecord& w : h.recorder().widgets()) {
      if (w.kind == "button") out.push_back(w.text);
    }
    return out;
  }

  // Only the events under the page's target count, so log lines from other parts do not change the
  // counts the tests expect.
  static std::vector<LogEvent> page_events(const LogCapture& log) {
    std::vector<LogEvent> out;
    for (const LogEvent& e : log.events()) {
      if (e.target == kUninstallPageTarget) out.push_back(e);
    }
    return out;
  }

  const Path install_dir = "/machine/Program Files/Quindle/Pellora 2026.1";
  // run stands for the uninstall run; removal for the removal started by "Retry" on the warnings
  // view.
  std::shared_ptr<FakeRun> run = std::make_shared<FakeRun>();
  std::shared_ptr<FakeRun> removal = std::make_shared<FakeRun>();
  std::vector<Path> scripts;
  bool script_fails = false;
  // What every lock check answers, and after_close what every forced close answers; both are read
  // when the service is called.
  std::vector<std::string> holders;
  std::vector<Path> lock_checks;
  std::vector<std::pair<bool, Path>> forced;
  LockCheck after_close;
  // A forced close that the test holds and releases itself, for
  // TheForcedCloseLeavesTheWindowDrawing.
  std::shared_ptr<testing::HeldForcedClose> held_close = std::make_shared<testing::HeldForcedClose>();

 private:
  std::unique_ptr<Runtime> runtime_;
  // Optional so that TearDown can leave the runtime before shutdown() while the runtime itself
  // still lives.
  std::optional<Runtime::EnterGuard> enter_;
};

TEST_F(UninstallPageTest, QuestionThenARunWithoutWarningsEndsInExitWithTheScript) {
  Harness h;
  open(h);
  const WidgetRecord* question = h.find(kQuestion);
  ASSERT_NE(question, nullptr);
  EXPECT_NEAR(question->rect.centre().x, 400, 1) << "centred";
  EXPECT_GT(question->rect.y0, 200) << "just above the middle of the content, not the first line";
  EXPECT_LT(question->rect.y1, 300);
  const WidgetRecord* uninstall = h.find("Uninstall", "button");
  ASSERT_NE(uninstall, nullptr);
  EXPECT_EQ(uninstall->fill, kPrimaryFill);
  EXPECT_NEAR(uninstall->rect.y1, 510 - 1 - 10, 0.5) << "at the bottom right";
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Uninstall"}) << "no Back button";

  // The held run keeps the pending view up, so its busy bar, its lack of buttons and its refusal
  // of a close request can be checked.
  run->hold();
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, kPending));
  EXPECT_NE(h.find("", "busy_bar"), nullptr);
  EXPECT_TRUE(buttons(h).empty());
  h.close_request();
  EXPECT_FALSE(h.window().closed()) << "no close while the run is pending";
  // calls_when waits for the call because the run starts on the worker, not in the click.
  EXPECT_EQ(run->calls_when(1), std::vector<Path>{install_dir});

  run->release();
  ASSERT_TRUE(frames_until(h, kRemoved));
  EXPECT_EQ(h.find(kRemoved)->text_colour, kSuccess);
  // The window's attention count: one per frame that shows the success, so it grows by one with
  // the next frame.
  const int attention = h.window().commands().attention;
  EXPECT_GE(attention, 1);
  h.frame();
  EXPECT_EQ(h.window().commands().attention, attention + 1) << "on every frame that shows the success";
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Exit"});
  EXPECT_NE(h.find("Exit")->fill, kPrimaryFill);
  EXPECT_TRUE(lock_checks.empty()) << "no check after a run without warnings";
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(scripts, std::vector<Path>{install_dir});
  EXPECT_EQ(run->calls().size(), 1u);
}

TEST_F(UninstallPageTest, WarningsWithAHolderThenRetryRemovesTheRest) {
  // Warnings with app.exe as holder: the lock check that follows the result finds it, and the
  // details list it under the close notice.
  run->answer(InstallerWarnings{{"could not delete X", 0}});
  holders = {"app.exe"};
  Harness h;
  open(h);
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, "Show warning(s)"));
  EXPECT_EQ(lock_checks, std::vector<Path>{install_dir}) << "one check when the result arrived";
  ASSERT_NE(h.find(kRemoved), nullptr);
  EXPECT_EQ(h.find(kRemoved)->text_colour, kSuccess);
  EXPECT_EQ(buttons(h), (std::vector<std::string>{"Exit", "Show warning(s)"}));
  const WidgetRecord* note = h.find(kWithWarnings);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text_colour, kWarning);
  // The warning itself is not listed until the details are opened.
  EXPECT_EQ(h.find("\u2022 could not delete X"), nullptr);

  h.click("Show warning(s)");
  h.frame();
  const WidgetRecord* heading = h.find(kWithWarnings);
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text_colour, kWarning);
  EXPECT_EQ(h.find(kRemoved), nullptr);
  std::vector<const WidgetRecord*> list;
  for (const char* text : {"\u2022 could not delete X", kCloseProcesses.c_str(), "\u2022 app.exe"}) {
    const WidgetRecord* w = h.find(text);
    ASSERT_NE(w, nullptr) << text;
    EXPECT_EQ(w->text_colour, kWarning) << text;
    if (!list.empty()) {
      EXPECT_GT(w->rect.y0, list.back()->rect.y0) << text;
    }
    list.push_back(w);
  }
  EXPECT_GT(list.front()->rect.y0, heading->rect.y1);
  EXPECT_EQ(h.find("\u2022 could not delete X")->size, kSmallSize);
  EXPECT_EQ(buttons(h), (std::vector<std::string>{"Exit", "Back", "Retry"}));

  // Holding the removal keeps Retry's pending view up long enough to see it.
  removal->hold();
  h.click("Retry");
  ASSERT_TRUE(frames_until(h, kPending));
  EXPECT_EQ(removal->calls_when(1), std::vector<Path>{install_dir});
  removal->release();
  ASSERT_TRUE(frames_until(h, kRemoved));
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Exit"});
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(scripts, std::vector<Path>{install_dir});
  EXPECT_EQ(run->calls().size(), 1u) << "the uninstall run is not repeated";
}

TEST_F(UninstallPageTest, AFailingRemovalRetryShowsItsFailureViewAndRetriesAgain) {
  run->answer(InstallerWarnings{{"could not delete X", 0}});
  // The removal fails on every call, so each Retry ends on the failure view again and adds one
  // lock check and one logged error.
  removal->answer(fail(Error::PathDeletionErrors{{"could not delete X"}}));
  holders = {"app.exe"};
  LogCapture log;
  Harness h;
  ASSERT_TRUE(open_warning_details(h));
  h.click("Retry");
  ASSERT_TRUE(frames_until(h, kFailureHeading));
  const WidgetRecord* heading = h.find(kFailureHeading);
  EXPECT_EQ(heading->text_colour, kError);
  EXPECT_EQ(heading->size, kHeadingSize);
  EXPECT_NE(h.find(kCloseProcesses), nullptr) << "the holders under the details";
  EXPECT_NE(h.find("\u2022 app.exe"), nullptr);
  EXPECT_EQ(buttons(h), (std::vector<std::string>{"Exit", "Retry"}));
  EXPECT_EQ(lock_checks.size(), 2u) << "after the run and after the failed removal";
  auto events = page_events(log);
  // Exactly one error event from the page, with its source file ending in gui/uninstall.cpp.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_TRUE(events[0].message.starts_with("Uninstall error: ")) << events[0].message;
  EXPECT_TRUE(events[0].file.ends_with("gui/uninstall.cpp")) << events[0].file;

  h.click("Retry");
  ASSERT_TRUE(frames_until(h, kFailureHeading));
  EXPECT_EQ(removal->calls().size(), 2u) << "Retry starts the removal again";
  EXPECT_EQ(page_events(log).size(), 2u) << "each failure logged once";
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_TRUE(scripts.empty()) << "no script after a failure";
}

// The run removed the product and its entry but left warnings: "Exit" starts
// the script once, as the silent uninstall does; only what it could not
// remove stays.
TEST_F(UninstallPageTest, ExitFromTheWarningsViewStartsTheScriptOnce) {
  run->answer(InstallerWarnings{{"could not delete X", 0}});
  Harness h;
  ASSERT_TRUE(open_warning_details(h));
  EXPECT_EQ(h.find(kCloseProcesses), nullptr) << "no holders, no notice";
  EXPECT_TRUE(scripts.empty()) << "nothing before the window ends";
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(scripts, std::vector<Path>{install_dir});
  // With no lost-window text after Exit, window_outcome gives nullopt and must not start the
  // script a second time.
  EXPECT_EQ(window_outcome(h.page<UninstallBody>().head, std::nullopt), std::nullopt);
  EXPECT_EQ(scripts, std::vector<Path>{install_dir}) << "the end of the window starts it no second time";
}

// A run's answer, and whether the end of the window owes the script after it.
struct RunEnding {
  const char* name;
  RunResult answer;
  // Whether the script is expected once the window has ended after this answer.
  bool script;
};

// "Retry" on the warnings view starts no script by itself: the retry's own
// result decides, also when the window is lost while the retry goes on.
TEST_F(UninstallPageTest, RetryFromTheWarningsViewLeavesTheScriptToTheRetrysResult) {
  const RunEnding endings[] = {
      {"removed", InstallerWarnings{}, true},
      {"failure", fail(Error::PathDeletionErrors{{"could not delete X"}}), false},
  };
  for (const RunEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    scripts.clear();
    run->answer(InstallerWarnings{{"could not delete X", 0}});
    removal->answer(ending.answer);
    removal->hold();
    Harness h;
    ASSERT_TRUE(open_warning_details(h));
    // The removal's calls pile up over both turns of the loop, so the count before the click is
    // the base for calls_when.
    const std::size_t calls = removal->calls().size();
    h.click("Retry");
    ASSERT_TRUE(frames_until(h, kPending));
    EXPECT_EQ(removal->calls_when(calls + 1).size(), calls + 1);
    EXPECT_TRUE(scripts.empty()) << "the retry starts none";
    removal->release();
    // The window is ended as lost right after the release, while the retry's result may still be
    // on its way; the script then depends only on what the removal answered.
    window_outcome(h.page<UninstallBody>().head, testing::kLostWindowText);
    EXPECT_EQ(scripts, ending.script ? std::vector<Path>{install_dir} : std::vector<Path>{});
  }
}

struct RunFailureCase {
  const char* name;
  bool throws;
  // The bullet line the failure view is expected to show for this case.
  std::string line;  // the failure view's detail line
};

TEST_F(UninstallPageTest, AFailedOrThrowingRunIsLoggedOnceAndOffersOnlyExit) {
  // The error case must stay first: once throw_on_call is set, every later call throws, whatever
  // the answer says.
  const RunFailureCase cases[] = {
      {"error", false, "\u2022 Permission denied (os error 13)"},
      {"exception", true, "\u2022 task failed: boom"},
  };
  for (const RunFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.throws) {
      run->throw_on_call("boom");
    } else {
      run->answer(fail(Error::Io{platform::os_error_from_code(13)}));
    }
    scripts.clear();
    LogCapture log;
    Harness h;
    open(h);
    h.click("Uninstall");
    ASSERT_TRUE(frames_until(h, kFailureHeading));
    h.frame();
    EXPECT_NE(h.find(c.line), nullptr);
    EXPECT_EQ(buttons(h), std::vector<std::string>{"Exit"});
    auto events = page_events(log);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, LogLevel::Error);
    EXPECT_TRUE(events[0].message.starts_with("Uninstall error: ")) << events[0].message;
    if (c.throws) {
      EXPECT_NE(events[0].message.find("task failed: boom"), std::string::npos) << events[0].message;
    }
    // A failed run is followed by no lock check, unlike a run with warnings.
    EXPECT_TRUE(lock_checks.empty());
    h.click("Exit");
    EXPECT_TRUE(h.window().closed());
    EXPECT_TRUE(scripts.empty()) << "no script after a failed run";
  }
}

TEST_F(UninstallPageTest, AScriptThatDoesNotStartIsLoggedAndTheWindowClosesAllTheSame) {
  script_fails = true;
  LogCapture log;
  Harness h;
  open(h);
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, kRemoved));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  auto events = page_events(log);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  // The whole logged message is compared, including the OS error text of error 13.
  EXPECT_EQ(events[0].message, "Could not execute post uninstall IO Error: Permission denied (os error 13)");
}

TEST_F(UninstallPageTest, HoldersAtTheStartOfferRetryWhichClosesThemWhenAsked) {
  LockCheck lock;
  lock.processes = {"app.exe"};
  Harness h;
  // Holders in the starting record put the question on the first line, the holder list under it
  // and "Retry" in place of "Uninstall".
  open(h, lock);
  h.frame();
  const WidgetRecord* question = h.find(kQuestion);
  ASSERT_NE(question, nullptr);
  EXPECT_LT(question->rect.y0, 120) << "the first line of the view";
  const WidgetRecord* holder = h.find("\u2022 app.exe");
  ASSERT_NE(holder, nullptr);
  EXPECT_GT(holder->rect.y0, question->rect.y1);
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Retry"});
  EXPECT_NE(h.find("Retry")->fill, kPrimaryFill);
  ASSERT_NE(h.find(kSwitch), nullptr);

  // Without the switch: the check again, still held.
  after_close = lock;
  // after_close still names app.exe, so the check after this forced close keeps the holder view
  // with "Retry".
  h.click("Retry");
  ASSERT_TRUE(frames_until(h, "Retry"));
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0], std::make_pair(false, install_dir));
  EXPECT_NE(h.find("\u2022 app.exe"), nullptr);

  // With it: the holder ends, and the question with "Uninstall" comes back.
  h.click(kSwitch);
  // Set after the switch click and before Retry; the forced close returns it with no process list,
  // so the question with "Uninstall" comes back.
  after_close = LockCheck{{}, false, true, false};
  h.click("Retry");
  ASSERT_TRUE(frames_until(h, "Uninstall"));
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(forced[1], std::make_pair(true, install_dir));
  EXPECT_EQ(h.find("\u2022 app.exe"), nullptr);
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Uninstall"});
  // Neither Retry nor the forced close starts the uninstall run.
  EXPECT_TRUE(run->calls().empty()) << "no run before Uninstall";
}

// "Retry" with several holders: the forced close goes on beside the frames,
// and the view of the new check follows it.
TEST_F(UninstallPageTest, TheForcedCloseLeavesTheWindowDrawing) {
  UninstallServices s = services();
  s.force_close = [close = held_close](bool auto_close, const InstallConfig&) { return close->call(auto_close); };
  Harness h;
  h.open(uninstall_page(record(LockCheck{{"a.exe", "b.exe", "c.exe"}}), {}, std::move(s)));
  h.frame();
  testing::expect_forced_close_beside_the_frames(h, *held_close, kQuestion);
  // One forced close, without automatic closing, since the switch was not clicked.
  EXPECT_EQ(held_close->calls(), std::vector<bool>{false});
  EXPECT_TRUE(run->calls().empty());
}

TEST_F(UninstallPageTest, TheRecordsLanguageAndLogFile) {
  UninstallPage data = record({}, Language::DE);
  Harness h;
  // The log file given here is expected to replace the record's "/nowhere/installer.log" in the
  // page head.
  h.open(uninstall_page(std::move(data), "/logs/this-run.log", services()));
  h.frame();
  const PageHead& head = h.page<UninstallBody>().head;
  EXPECT_EQ(head.language, Language::DE);
  EXPECT_EQ(head.log_file, Path("/logs/this-run.log"));
  EXPECT_FALSE(head.small_window);
  EXPECT_FALSE(head.promise.has_value());
  EXPECT_NE(h.find("Sie sind im Begriff, dieses Produkt zu deinstallieren"), nullptr);
  EXPECT_NE(h.find("Deinstallieren", "button"), nullptr);
}

// The check after a run: real holders of the record's binaries; a check that
// fails gives none and reports nothing.
TEST(InstallationFileHolders, NamesEachHolderOnceAndStaysQuietOnFailure) {
  installer::testing::FreshMachineRoot machine;
  installer::testing::HolderProcesses holders;
  ASSERT_TRUE(platform::provision_system_programs(machine.root()));
  const fs::path dir = machine.scratch() / "inst";
  fs::create_directories(dir);
  // Each file is written with its own name as content so that it exists on disk for the holders to
  // open.
  for (const char* f : {"qds_core.dll", "qdpv.exe", "readme.txt"}) std::ofstream(dir / f) << f;
  InstallConfig config;
  config.install_dir = dir;
  config.files = {"qds_core.dll", "qdpv.exe", "readme.txt"};
  // b.exe holds from two folders and two processes hold qdpv.exe; the expected list names A.exe
  // and b.exe once each, and readme.txt has no holder.
  ASSERT_NE(holders.start(machine.scratch() / "b1" / "b.exe", "hold ../inst/qds_core.dll\n"), 0u);
  ASSERT_NE(holders.start(machine.scratch() / "b2" / "b.exe", "hold ../inst/qdpv.exe\n"), 0u);
  ASSERT_NE(holders.start(machine.scratch() / "a" / "A.exe", "hold ../inst/qdpv.exe\n"), 0u);
  EXPECT_EQ(installation_file_holders(config), (std::vector<std::string>{"A.exe", "b.exe"}));

  // With this fault in place the check must return no holders and log nothing at warn or error
  // level.
  platform::faults::ScopedFault fault("restart_manager.start_session", 5);
  LogCapture log;
  EXPECT_TRUE(installation_file_holders(config).empty());
  for (const LogEvent& e : log.events()) {
    EXPECT_TRUE(e.level != LogLevel::Warn && e.level != LogLevel::Error) << e.target << ": " << e.message;
  }
}

// Every end of the window on a view whose "Exit" starts the script starts it
// too, once; on the other result views no end starts it.
TEST_F(UninstallPageTest, EveryEndOfTheWindowStartsTheScriptThatExitStarts) {
  struct Shown {
    const char* name;
    RunResult answer;
    // When set, "Retry" on the warnings details starts the removal, which gives this answer.
    std::optional<RunResult> retry;  // the warnings' "Retry" to the removal, which answers this
    std::string text;
    bool script;
  };
  const InstallerWarnings warnings{{"could not delete X", 0}};
  const Error denied = Error::Io{platform::os_error_from_code(13)};
  // `text` is what is waited for before the window ends; "Retry" stands for the warnings view with
  // its details opened.
  const Shown shown[] = {
      {"removed", InstallerWarnings{}, std::nullopt, kRemoved, true},
      {"removed by the retry", warnings, InstallerWarnings{}, kRemoved, true},
      {"warnings", warnings, std::nullopt, "Show warning(s)", true},
      {"warnings, details shown", warnings, std::nullopt, "Retry", true},
      {"retry failed", warnings, fail(denied), kFailureHeading, false},
      {"failure", fail(denied), std::nullopt, kFailureHeading, false},
  };
  for (const Shown& view : shown) {
    // Every way of ending the window is tried on every result view, each with a new Harness and
    // the scripts cleared.
    for (const testing::WindowEndCase& end : testing::kWindowEnds) {
      SCOPED_TRACE(std::string(view.name) + ", " + end.name);
      scripts.clear();
      run->answer(view.answer);
      Harness h;
      open(h);
      h.click("Uninstall");
      if (view.text == "Retry") {
        ASSERT_TRUE(frames_until(h, "Show warning(s)"));
        h.click("Show warning(s)");
      }
      if (view.retry) {
        // The removal's answer is set before Retry is clicked and stays for later turns; only
        // turns with a retry call the removal.
        removal->answer(*view.retry);
        ASSERT_TRUE(frames_until(h, "Show warning(s)"));
        h.click("Show warning(s)");
        h.frame();
        h.click("Retry");
      }
      ASSERT_TRUE(frames_until(h, view.text));
      h.frame();
      testing::end_window<UninstallBody>(h, end.end);
      EXPECT_EQ(scripts, view.script ? std::vector<Path>{install_dir} : std::vector<Path>{});
    }
  }
}

// The window lost while the uninstall run goes on: once the run has ended,
// the script starts when the run reached its end (with or without warnings).
TEST_F(UninstallPageTest, AWindowLostDuringTheRunStartsTheScriptWhenTheRunRemovedTheProduct) {
  const RunEnding endings[] = {
      {"removed", InstallerWarnings{}, true},
      {"warnings", InstallerWarnings{{"could not delete X", 0}}, true},
      {"failure", fail(Error::Io{platform::os_error_from_code(13)}), false},
  };
  for (const RunEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    scripts.clear();
    run->answer(ending.answer);
    // The run is held so that the window can be ended as lost while it is pending; the release
    // comes before the end so that the run can finish.
    run->hold();
    Harness h;
    open(h);
    h.click("Uninstall");
    ASSERT_TRUE(frames_until(h, kPending));
    run->release();
    window_outcome(h.page<UninstallBody>().head, testing::kLostWindowText);
    EXPECT_EQ(scripts, ending.script ? std::vector<Path>{install_dir} : std::vector<Path>{});
  }
}

}  // namespace
}  // namespace installer::gui
