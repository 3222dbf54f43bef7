// The clean page on a headless window, its run played by a stand-in that
// answers success or an error, or is held until the test lets it end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "gui/clean.hpp"
#include "gui_harness.hpp"
#include "gui/support/window_end.hpp"
#include "runtime.hpp"

namespace installer::gui {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// Text colours of the removed heading and the failure heading.
constexpr Rgba kSuccess{112, 198, 71, 255};
constexpr Rgba kError{216, 41, 47, 255};

// Exact English texts the page must show; the tests find widgets by these strings.
const std::string kCorrupted =
    "The installation is corrupted. We'll try to remove as many product-related items as possible.";
const std::string kPending = "The process might take some minutes. Please do not close the window.";
const std::string kRemoved = "The product was removed successfully.";
const std::string kFailureHeading = "An error occurred during the process";

// The language rows in display order, each paired with the font family its label must use.
const std::vector<std::pair<std::string, std::string>> kRows = {
    {"DE - Deutsch", "NotoSans-Regular"},      {"EN - English", "NotoSans-Regular"},
    {"ES - Espa\u00F1ol", "NotoSans-Regular"}, {"FR - Fran\u00E7ais", "NotoSans-Regular"},
    {"IT - Italiano", "NotoSans-Regular"},     {"JA - \u65E5\u672C\u8A9E", "NotoSansJP-Regular"},
    {"KO - \uD55C\uAD6D\uC5B4", "NotoSansKR-Regular"},
    {"RU - \u0420\u0443\u0441\u0441\u043A\u0438\u0439", "NotoSans-Regular"},
    {"ZH - \u4E2D\u6587\uFF08\u7B80\u4F53\uFF09", "NotoSansSC-Regular"},
};

// The clean run of the stand-in services.
class FakeClean {
 public:
  // Sets what the next call returns. The default is an empty InstallerWarnings, a success.
  void answer(RunResult result) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(result);
  }
  // While held, a call blocks inside operator() until release, which keeps the page's run pending.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Clears the flag under the lock, then wakes the waiters outside it so they re-check held_.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // The call is counted before the wait, so calls() reports a started run even while it is held.
  // After 120 seconds wait_for returns regardless, and a copy of answer_ is returned.
  RunResult operator()() {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.wait_for(lock, 120s, [&] { return !held_; });
    return answer_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // mutable lets the const calls() lock the mutex.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int calls_ = 0;
  RunResult answer_ = InstallerWarnings{};
};

// Each test builds a runtime with one worker and enters it. The page's run can then block in
// FakeClean while the test thread keeps drawing frames.
class CleanPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
  }
  void TearDown() override {
    // Releasing first keeps a run that is still held from blocking shutdown, and the enter guard
    // is left before the runtime shuts down.
    run->release();
    enter_.reset();
    runtime_->shutdown();
  }

  CleanServices services() {
    CleanServices s;
    // The service holds its own copy of the shared_ptr, keeping the FakeClean alive wherever the
    // run executes.
    s.clean = [r = run] { return (*r)(); };
    // Records each folder it is asked for and, when script_fails is set, fails with OS error 13.
    s.start_post_uninstall_script = [this](const Path& dir) -> Result<void> {
      scripts.push_back(dir);
      if (script_fails) return fail(Error::Io{platform::os_error_from_code(13)});
      return {};
    };
    return s;
  }

  // with_config supplies a default InstallConfig as the install record. Two frames are drawn
  // before the test looks at anything.
  void open(Harness& h, std::optional<Path> folder, bool with_config, Language language = Language::EN) {
    std::optional<InstallConfig> config;
    if (with_config) config.emplace();
    InstallerArgs args;
    args.log_file = "/nowhere/installer.log";
    h.open(clean_page(clean_page_new(language, std::move(folder), std::move(config), args), {}, services()));
    h.frame();
    h.frame();
  }

  // Draws a frame every 2 ms until the text appears, for up to 60 seconds. The run's result comes
  // from the worker at a frame that cannot be known in advance.
  static bool frames_until(Harness& h, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      h.frame();
      if (h.find(text) != nullptr) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Texts of every recorded button, in the recorder's order.
  static std::vector<std::string> buttons(const Harness& h) {
    std::vector<std::string> out;
    for (const WidgetRecord& w : h.recorder().widgets()) {
      if (w.kind == "button") out.push_back(w.text);
    }
    return out;
  }

  // Language rows are the recorded check buttons, in the recorder's order.
  static std::vector<const WidgetRecord*> rows(const Harness& h) {
    std::vector<const WidgetRecord*> out;
    for (const WidgetRecord& w : h.recorder().widgets()) {
      if (w.kind == "check_button") out.push_back(&w);
    }
    return out;
  }

  const Path location = "/machine/Program Files/Quindle/Pellora 2026.1";
  // Shared with the clean service so both see the same answer, hold state and call count.
  std::shared_ptr<FakeClean> run = std::make_shared<FakeClean>();
  std::vector<Path> scripts;
  bool script_fails = false;

 private:
  std::unique_ptr<Runtime> runtime_;
  std::optional<Runtime::EnterGuard> enter_;
};

// Without a record, the page shows the notice, then the nine rows below it, then one non-primary
// Uninstall. While held, the pending text and busy bar are shown with no buttons, and a close is
// refused. After release come the removed text in kSuccess and a lone Exit. The script starts only
// on Exit, once, for the given folder.
TEST_F(CleanPageTest, WithoutARecordTheNoticeRowTheLanguagesAndThenTheScriptForTheFolder) {
  Harness h;
  open(h, location, false);
  const WidgetRecord* notice = h.find(kCorrupted);
  ASSERT_NE(notice, nullptr);
  EXPECT_LT(notice->rect.y0, 120) << "a row at the top";
  const auto shown = rows(h);
  ASSERT_EQ(shown.size(), kRows.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i]->text, kRows[i].first);
    EXPECT_EQ(shown[i]->family, kRows[i].second) << kRows[i].first;
    EXPECT_EQ(shown[i]->selected, kRows[i].first == "EN - English") << kRows[i].first;
    EXPECT_GT(shown[i]->rect.y0, notice->rect.y1);
    if (i > 0) {
      EXPECT_GT(shown[i]->rect.y0, shown[i - 1]->rect.y0);
      EXPECT_EQ(shown[i]->rect.width(), shown[0]->rect.width()) << "every row as wide as the list";
    }
  }
  const WidgetRecord* uninstall = h.find("Uninstall", "button");
  ASSERT_NE(uninstall, nullptr);
  EXPECT_NE(uninstall->fill, kPrimaryFill) << "not the primary look";
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Uninstall"});

  run->hold();
  h.click("Uninstall");
  // The pending text shows while FakeClean is still held.
  ASSERT_TRUE(frames_until(h, kPending));
  EXPECT_NE(h.find("", "busy_bar"), nullptr);
  EXPECT_TRUE(buttons(h).empty());
  h.close_request();
  EXPECT_FALSE(h.window().closed()) << "no close while the run is pending";
  run->release();
  ASSERT_TRUE(frames_until(h, kRemoved));
  EXPECT_EQ(h.find(kRemoved)->text_colour, kSuccess);
  h.frame();
  EXPECT_EQ(h.window().commands().attention, 0) << "the clean page asks for no attention";
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Exit"});
  EXPECT_TRUE(scripts.empty());
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(scripts, std::vector<Path>{location});
  EXPECT_EQ(run->calls(), 1);
}

// The click sets the head's language at once. Later frames bring the font change and the Japanese
// button, and only the JA row stays selected.
TEST_F(CleanPageTest, AChosenLanguageShowsFromTheNextFrameWithItsFonts) {
  Harness h;
  open(h, std::nullopt, false);
  const int fonts_before = h.window().commands().fonts_changed;
  h.click("JA - \u65E5\u672C\u8A9E");
  EXPECT_EQ(h.page<CleanBody>().head.language, Language::JA);
  h.frame();
  h.frame();
  EXPECT_GT(h.window().commands().fonts_changed, fonts_before) << "the Japanese fonts were handed over";
  EXPECT_NE(h.find("\u30A2\u30F3\u30A4\u30F3\u30B9\u30C8\u30FC\u30EB", "button"), nullptr) << "\"Uninstall\" in Japanese";
  EXPECT_EQ(h.find(kCorrupted), nullptr);
  for (const WidgetRecord* row : rows(h)) {
    EXPECT_EQ(row->selected, row->text == "JA - \u65E5\u672C\u8A9E") << row->text;
  }
}

// With a record the rows are gone. The notice is centred at x 400, half the 800 width, with its
// top below 200 and its bottom above 300.
TEST_F(CleanPageTest, WithARecordTheNoticeSitsAboveTheMiddleWithoutTheLanguages) {
  Harness h;
  open(h, location, true);
  const WidgetRecord* notice = h.find(kCorrupted);
  ASSERT_NE(notice, nullptr);
  EXPECT_NEAR(notice->rect.centre().x, 400, 1) << "centred";
  EXPECT_GT(notice->rect.y0, 200) << "just above the middle of the content";
  EXPECT_LT(notice->rect.y1, 300);
  EXPECT_TRUE(rows(h).empty());
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Uninstall"});
}

// Without a folder, Exit after a successful run closes the window and records no script.
TEST_F(CleanPageTest, WithoutAFolderExitStartsNoScript) {
  Harness h;
  open(h, std::nullopt, false);
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, kRemoved));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_TRUE(scripts.empty());
}

// A failing script start is logged once on the page's target with the OS error, and Exit still
// closes the window.
TEST_F(CleanPageTest, AScriptThatDoesNotStartIsLoggedAndTheWindowClosesAllTheSame) {
  script_fails = true;
  LogCapture log;
  Harness h;
  open(h, location, true);
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, kRemoved));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(log.messages(kCleanPageTarget),
            std::vector<std::string>{"Could not execute post uninstall IO Error: Permission denied (os error 13)"});
}

// The failed run shows the heading in kError and the error as a bulleted line, with no removed
// text. It logs exactly one Error event from gui/clean.cpp. Exit then starts no script.
TEST_F(CleanPageTest, AFailedRunIsLoggedAsARepairErrorAndItsExitStartsNoScript) {
  run->answer(fail(Error::Io{platform::os_error_from_code(13)}));
  LogCapture log;
  Harness h;
  open(h, location, false);
  h.click("Uninstall");
  ASSERT_TRUE(frames_until(h, kFailureHeading));
  h.frame();
  EXPECT_EQ(h.find(kFailureHeading)->text_colour, kError);
  EXPECT_NE(h.find("\u2022 Permission denied (os error 13)"), nullptr);
  EXPECT_EQ(h.find(kRemoved), nullptr);
  EXPECT_EQ(buttons(h), std::vector<std::string>{"Exit"});
  std::vector<LogEvent> events;
  for (const LogEvent& e : log.events()) {
    if (e.target == kCleanPageTarget) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(events[0].message, "Repair error: IO Error: Permission denied (os error 13)");
  EXPECT_TRUE(events[0].file.ends_with("gui/clean.cpp")) << events[0].file;
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(run->calls(), 1);
}

// Every end of the window starts the script that "Exit" starts, once: on the
// removed step with a known folder only.
TEST_F(CleanPageTest, EveryEndOfTheWindowStartsTheScriptThatExitStarts) {
  struct Shown {
    const char* name;
    bool folder;
    bool fails;
    std::string text;
  };
  const Shown shown[] = {
      {"removed", true, false, kRemoved},
      {"removed without a folder", false, false, kRemoved},
      {"failure", true, true, kFailureHeading},
  };
  for (const Shown& view : shown) {
    for (const testing::WindowEndCase& end : testing::kWindowEnds) {
      SCOPED_TRACE(std::string(view.name) + ", " + end.name);
      scripts.clear();
      // Each case reuses the fixture's FakeClean and script list, so both are reset first.
      run->answer(view.fails ? RunResult(fail(Error::Io{platform::os_error_from_code(13)})) : InstallerWarnings{});
      Harness h;
      open(h, view.folder ? std::optional<Path>(location) : std::nullopt, true);
      h.click("Uninstall");
      ASSERT_TRUE(frames_until(h, view.text));
      h.frame();
      // Only a lost window after a failed run yields the error text; every other pairing yields no
      // outcome.
      const auto outcome = testing::end_window<CleanBody>(h, end.end);
      // A lost window reports the run's error, as before.
      EXPECT_EQ(outcome, end.end == testing::WindowEnd::Lost && view.fails
                             ? std::optional<std::string>("IO Error: Permission denied (os error 13)")
                             : std::nullopt);
      if (view.folder && !view.fails) {
        EXPECT_EQ(scripts, std::vector<Path>{location});
      } else {
        EXPECT_TRUE(scripts.empty());
      }
    }
  }
}

// The window lost while the run goes on: once the run has ended, the script
// starts when the run ended as the removed step shows it.
TEST_F(CleanPageTest, AWindowLostDuringTheRunStartsTheScriptWhenTheRunRemoved) {
  // window_outcome runs straight after release, with no frame drawn in between. It must still
  // yield the failed run's error, or start the script when the run removed the product.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "removed");
    scripts.clear();
    run->answer(fails ? RunResult(fail(Error::Io{platform::os_error_from_code(13)})) : InstallerWarnings{});
    run->hold();
    Harness h;
    open(h, location, true);
    h.click("Uninstall");
    ASSERT_TRUE(frames_until(h, kPending));
    run->release();
    const auto outcome = window_outcome(h.page<CleanBody>().head, testing::kLostWindowText);
    EXPECT_EQ(outcome, fails ? std::optional<std::string>("IO Error: Permission denied (os error 13)")
                             : std::nullopt);
    EXPECT_EQ(scripts, fails ? std::vector<Path>{} : std::vector<Path>{location});
  }
}

}  // namespace
}  // namespace installer::gui
