// The rows of result buttons, the failure view and the two message pages on a
// headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gui/message_pages.hpp"
#include "gui/result_views.hpp"
#include "gui_harness.hpp"
#include "pages.hpp"
#include "platform/shell_execute.hpp"
#include "runtime.hpp"
#include "support/fresh_machine.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// kError is the colour the tests expect for the failure heading and its lines. kWarning is passed
// into the warning rows and then checked on the note they draw.
constexpr Rgba kError{216, 41, 47, 255};
constexpr Rgba kWarning{241, 196, 0, 255};

// show_details is the state the warnings toggle flips. install_dir is what install_failure_row
// receives as its directory.
struct RowBody {
  bool show_details = false;
  fs::path install_dir;
};

// A view that only shows its text, so a test can use find() to tell that this view became the
// current one.
ViewBox<RowBody> label_view(std::string text) {
  return make_view<RowBody>([text = std::move(text)](RowBody&, PageHead&, Region& region) {
    region.label(text);
    return ViewSlot<RowBody>{};
  });
}

using DrawRow = std::function<void(Region&, PageHead&, ViewSlot<RowBody>&, RowBody&)>;

// Suppliers of the view to switch to. Their labels are what the tests look for after Retry or
// Remove product.
const ViewSupplier<RowBody> kRetried = [] { return label_view("run started again"); };
const ViewSupplier<RowBody> kRemoving = [] { return label_view("removing the product"); };

// labels lists the expected button texts in recorded order. The row is laid out right to left, so
// the first label is the rightmost button.
struct RowCase {
  const char* name;
  std::vector<std::string> labels;  // EN, first = rightmost
  DrawRow draw;
};

// Built once. The tests take front() as the install failure case and back() as the uninstall
// warnings case, so the order matters.
const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> cases = {
      {"install failure", {"Exit", "Retry"},
       [](Region& r, PageHead& h, ViewSlot<RowBody>& s, RowBody& b) {
         install_failure_row(r, h, s, b.install_dir, kRetried);
       }},
      {"uninstall failure", {"Exit", "Retry"},
       [](Region& r, PageHead& h, ViewSlot<RowBody>& s, RowBody&) { uninstall_failure_row(r, h, s, kRetried); }},
      {"modify failure", {"Exit", "Remove product"},
       [](Region& r, PageHead& h, ViewSlot<RowBody>& s, RowBody&) { modify_failure_row(r, h, s, kRemoving); }},
      {"patch failure", {"Exit", "Remove product", "Retry"},
       [](Region& r, PageHead& h, ViewSlot<RowBody>& s, RowBody&) {
         patch_failure_row(r, h, s, kRemoving, kRetried);
       }},
      {"uninstall warnings", {"Exit", "Show warning(s)"},
       [](Region& r, PageHead& h, ViewSlot<RowBody>& s, RowBody& b) {
         uninstall_warnings_row(r, h, s, b.show_details, kWarning, kRetried);
       }},
  };
  return cases;
}

// Each frame draws a "result" label, then the row inside a right-to-left region aligned to Max,
// and returns the slot the row may fill. Once the slot is filled, the page shows the supplied view
// from the next frame, as the Retry test checks.
Page<RowBody> row_page(DrawRow draw, Language language, fs::path install_dir = {}) {
  Page<RowBody> page;
  page.head.language = language;
  page.body.install_dir = std::move(install_dir);
  page.current_view = make_view<RowBody>([draw = std::move(draw)](RowBody& body, PageHead& head, Region& region) {
    region.label("result");
    ViewSlot<RowBody> slot;
    region.nested(Layout::right_to_left(Align::Max), [&](Region& row) { draw(row, head, slot, body); });
    return slot;
  });
  return page;
}

// Returns the button records in recorded order, which for these rows runs right to left.
std::vector<const WidgetRecord*> buttons(const Harness& h) {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "button") out.push_back(&w);
  }
  return out;
}

// A started run whose result has not arrived while `sender` lives.
Promise<RunResult> pending_promise(std::optional<Sender<RunResult>>& sender) {
  // The receiver goes into the promise and the sender into the caller's optional. The promise has
  // no result until that sender sends or is dropped.
  auto [s, receiver] = make_channel<RunResult>();
  sender.emplace(std::move(s));
  return Promise<RunResult>{std::move(receiver)};
}

TEST(ResultRows, ButtonsRunRightToLeftInEveryLanguage) {
  for (const RowCase& c : row_cases()) {
    for (Language language : {Language::EN, Language::CS}) {
      // CS runs too, and it expects the English labels.
      SCOPED_TRACE(std::string(c.name) + (language == Language::EN ? " EN" : " CS"));
      Harness h;
      h.open(row_page(c.draw, language));
      h.frame();
      const auto shown = buttons(h);
      ASSERT_EQ(shown.size(), c.labels.size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->text, c.labels[i]) << "English texts for a language without its own";
        EXPECT_FALSE(shown[i]->fill == kPrimaryFill);
        if (i > 0) {
          EXPECT_LT(shown[i]->rect.x1, shown[i - 1]->rect.x0) << "each left of the one before";
        }
      }
      // In the 510-high window the content area ends at 510 − 1 − 10 = 499, and the rightmost
      // button's bottom must sit there.
      EXPECT_NEAR(shown[0]->rect.y1, 510 - 1 - 10, 0.5) << "at the bottom of the content area";
    }
  }
}

TEST(ResultRows, RetryAndRemoveDropTheRunAndShowTheSuppliedViewFromTheNextFrame) {
  for (const RowCase& c : row_cases()) {
    for (const std::string& label : c.labels) {
      const bool retries = label == "Retry";
      // Only Retry and Remove product switch views; Exit has its own tests below.
      if (!retries && label != "Remove product") continue;
      SCOPED_TRACE(std::string(c.name) + ": " + label);
      Harness h;
      h.open(row_page(c.draw, Language::EN));
      std::optional<Sender<RunResult>> sender;
      // A pending run has to exist so the test can see the click drop it rather than start it
      // again.
      h.page<RowBody>().head.promise = pending_promise(sender);
      h.frame();
      h.click(label);
      EXPECT_FALSE(h.page<RowBody>().head.promise.has_value()) << "the promise is not started again";
      EXPECT_NE(h.find("result"), nullptr) << "the click frame still shows the row";
      h.frame();
      EXPECT_EQ(h.find("result"), nullptr);
      EXPECT_NE(h.find(retries ? "run started again" : "removing the product"), nullptr);
      EXPECT_FALSE(h.window().closed());
    }
  }
}

TEST(ResultRows, ExitCloses) {
  for (const RowCase& c : row_cases()) {
    // The install failure's Exit starts a script, so that case has its own test.
    if (std::string(c.name) == "install failure") continue;  // below, with its script
    SCOPED_TRACE(c.name);
    // Each case gets its own machine root and expects no shell request after Exit.
    installer::testing::FreshMachineRoot machine;
    Harness h;
    h.open(row_page(c.draw, Language::EN));
    h.frame();
    h.click("Exit");
    EXPECT_TRUE(h.window().closed());
    EXPECT_TRUE(platform::shell_execute_requests().empty()) << "no post-uninstall script";
  }
}

TEST(ResultRows, InstallFailureExitStartsTheScriptAndClosesAlsoWhenItFails) {
  const RowCase& install = row_cases().front();
  installer::testing::FreshMachineRoot machine;
  // The test creates Windows/Temp under the machine root and a real install directory before
  // pressing Exit.
  fs::create_directories(machine.root() / "Windows" / "Temp");
  const fs::path dir = machine.scratch() / "Pellora 2026.1";
  fs::create_directories(dir);
  {
    Harness h;
    h.open(row_page(install.draw, Language::EN, dir));
    h.frame();
    h.click("Exit");
    EXPECT_TRUE(h.window().closed());
    const auto requests = platform::shell_execute_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].file.ends_with(".bat")) << requests[0].file;
    // The script receives the canonical install directory, quoted, as its parameters.
    EXPECT_EQ(requests[0].parameters, "\"" + fs::canonical(dir).string() + "\"");
  }
  // This directory is never created, so canonicalising it fails. The failure is logged and the
  // window still closes.
  const fs::path missing = machine.scratch() / "gone";
  LogCapture log;
  Harness h;
  h.open(row_page(install.draw, Language::EN, missing));
  h.frame();
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  // The count includes the request from the first block, so 1 means no new request was made.
  EXPECT_EQ(platform::shell_execute_requests().size(), 1u) << "nothing more was started";
  const auto messages = log.messages("installer::gui::install");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Could not execute post uninstall Could not canonicalize " + missing.string() +
                             ": No such file or directory (os error 2)");
  // Every event logged under that target must be at error level.
  for (const LogEvent& e : log.events()) {
    if (e.target == "installer::gui::install") {
      EXPECT_EQ(e.level, LogLevel::Error);
    }
  }
}

TEST(ResultRows, TheWarningsToggleShowsRetryAtOnceAndBackFromTheNextFrame) {
  const RowCase& warnings = row_cases().back();
  const std::string note = "The product was removed with some warnings.";
  Harness h;
  h.open(row_page(warnings.draw, Language::EN));
  h.frame();
  // Before the toggle, the note shows in the warning colour and Retry is hidden.
  const WidgetRecord* shown_note = h.find(note);
  ASSERT_NE(shown_note, nullptr);
  EXPECT_EQ(shown_note->text_colour, kWarning);
  EXPECT_EQ(h.find("Retry"), nullptr);

  // In the click frame the part below the toggle already follows show_details: Retry appears and
  // the note is gone. The toggle itself was drawn with the old state, so Back replaces it only
  // from the next frame.
  h.click("Show warning(s)");
  EXPECT_TRUE(h.page<RowBody>().body.show_details);
  EXPECT_NE(h.find("Retry"), nullptr) << "in the click frame";
  EXPECT_EQ(h.find(note), nullptr) << "in the click frame";
  EXPECT_NE(h.find("Show warning(s)"), nullptr) << "the toggle was drawn before it changed";
  h.frame();
  EXPECT_NE(h.find("Back"), nullptr);
  EXPECT_EQ(h.find("Show warning(s)"), nullptr);

  // Back turns show_details off, and the note returns within the same click frame.
  h.click("Back");
  EXPECT_FALSE(h.page<RowBody>().body.show_details);
  EXPECT_NE(h.find(note), nullptr) << "back in the click frame";
  EXPECT_EQ(h.find("Retry"), nullptr);
}

// The bottom row of the install, patch and modify pages' warnings views.
TEST(ResultRows, WarningsViewTogglesTheDetailsAndExits) {
  const std::string note = "The installation was completed with some warnings.";
  Harness h;
  // warnings_view draws Exit and a Show warning(s) toggle, recorded in that order, along with the
  // note in the warning colour.
  h.open(row_page(
      [](Region& r, PageHead& head, ViewSlot<RowBody>& s, RowBody& b) {
        warnings_view(r, head, s, b.show_details, kWarning);
      },
      Language::EN));
  h.frame();
  const auto shown = buttons(h);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->text, "Exit");
  EXPECT_EQ(shown[1]->text, "Show warning(s)");
  ASSERT_NE(h.find(note), nullptr);
  EXPECT_EQ(h.find(note)->text_colour, kWarning);
  h.click("Show warning(s)");
  EXPECT_TRUE(h.page<RowBody>().body.show_details);
  EXPECT_EQ(h.find(note), nullptr) << "hidden in the click frame";
  h.frame();
  EXPECT_NE(h.find("Back"), nullptr);
  h.click("Back");
  EXPECT_NE(h.find(note), nullptr) << "back in the click frame";
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

// A run of a test page: started on the first frame, polled every frame; a
// failure drops the promise and shows the failure view.
struct RunBody {
  // progress_view calls start when the page has no promise. start must leave head.promise set,
  // because progress_view dereferences it right after.
  std::function<void(PageHead&)> start;
};

// Each frame starts a run if none exists, polls it, and shows "working" while no result is ready.
// A failed result is turned into error lines, the promise is reset, and the slot switches to the
// failure view. A successful result leaves the slot empty and draws nothing.
ViewBox<RunBody> progress_view() {
  return make_view<RunBody>([](RunBody& body, PageHead& head, Region& region) {
    ViewSlot<RunBody> slot;
    if (!head.promise) body.start(head);
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    if (result == nullptr) {
      region.label("working");
    } else if (!*result) {
      ErrorDetails details = error_detail_lines(result->error());
      head.promise.reset();
      slot = new_view<RunBody>(failure_view<RunBody>(std::move(details)));
    }
    return slot;
  });
}

class FailureView : public ::testing::Test {
 protected:
  // Builds a runtime with one worker thread and enters it for the whole test; the test stops here
  // if building fails.
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
  }
  // Leaves the runtime first, then shuts it down, in the reverse order of SetUp.
  void TearDown() override {
    enter_.reset();
    runtime_->shutdown();
  }

  // Frames until the failure heading shows (the run ends on a worker).
  bool frames_until_failure(Harness& h) {
    // Draws a frame every 5 ms for up to 20 s and returns false if the heading never shows.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      h.frame();
      if (h.find("An error occurred during the process") != nullptr) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Gives each test its own machine root.
  installer::testing::FreshMachineRoot machine;
  std::unique_ptr<Runtime> runtime_;
  std::optional<Runtime::EnterGuard> enter_;
};

// The failure view of a finished run: heading, the error's line, only "Exit";
// the record stays, the view logs nothing, a system close request closes.
void expect_failure_view(Harness& h, const std::string& line, const LogCapture& log) {
  const WidgetRecord* heading = h.find("An error occurred during the process");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->size, kHeadingSize);
  EXPECT_EQ(heading->text_colour, kError);
  const WidgetRecord* shown_line = h.find(line);
  ASSERT_NE(shown_line, nullptr);
  EXPECT_EQ(shown_line->text_colour, kError);
  const auto shown = buttons(h);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->text, "Exit");
  // The ❌ glyph is the close button the page shows with the failure view.
  EXPECT_NE(h.find("\u274C"), nullptr);
  h.frame();
  EXPECT_NE(h.find(line), nullptr) << "the record stays with the view";
  // Every captured log event must read "UI called"; any other message fails the test.
  for (const LogEvent& e : log.events()) EXPECT_EQ(e.message, "UI called") << "the view logs nothing";
  h.close_request();
  EXPECT_TRUE(h.window().closed()) << "a system close request closes";
}

TEST_F(FailureView, ARunThatThrowsEndsInIt) {
  LogCapture log;
  Page<RunBody> page;
  page.body.start = [](PageHead& head) {
    // The thrown message becomes the bullet line "• task failed: boom".
    head.promise = spawn_promise([]() -> RunResult { throw std::runtime_error("boom"); });
  };
  page.current_view = progress_view();
  Harness h;
  h.open(std::move(page));
  ASSERT_TRUE(frames_until_failure(h));
  expect_failure_view(h, "\u2022 task failed: boom", log);
}

TEST_F(FailureView, ARunThatDropsItsSenderEndsInItAndTheCloseButtonReturnsTheFrameAfter) {
  LogCapture log;
  // The start lambda and the test share one optional, so reset() on it drops the only sender.
  auto sender = std::make_shared<std::optional<Sender<RunResult>>>();
  Page<RunBody> page;
  page.body.start = [sender](PageHead& head) {
    auto [s, receiver] = make_channel<RunResult>();
    sender->emplace(std::move(s));
    head.promise = Promise<RunResult>{std::move(receiver)};
  };
  page.current_view = progress_view();
  Harness h;
  h.open(std::move(page));
  h.frame();  // starts the run
  h.frame();
  EXPECT_NE(h.find("working"), nullptr);
  EXPECT_EQ(h.find("\u274C"), nullptr) << "no close button while the run is pending";
  sender->reset();
  // The frame that sees the dropped sender only switches the slot. Neither the heading nor ❌ is
  // drawn until the frame after.
  h.frame();  // the result arrives: the failure view from the next frame
  EXPECT_EQ(h.find("\u274C"), nullptr);
  EXPECT_EQ(h.find("An error occurred during the process"), nullptr);
  h.frame();
  expect_failure_view(h, "\u2022 task ended without a result", log);
}

TEST_F(FailureView, ExitClosesWithoutAScript) {
  Page<RunBody> page;
  // A command failure record used directly as the page's view; its code shows as the line "Error
  // code: -1603".
  page.current_view = failure_view<RunBody>(ErrorDetails::Command{"helper.exe /quiet", "-1603"});
  Harness h;
  h.open(std::move(page));
  h.frame();
  EXPECT_NE(h.find("Error code: -1603"), nullptr);
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
  EXPECT_TRUE(platform::shell_execute_requests().empty());
}

TEST(MessagePages, TheRefusalUnderTheCorruptedInstallationHeading) {
  InstallerArgs args;
  // Three refusals, each expected as a bullet line under the corrupted-installation heading.
  const ActionError errors[] = {ActionError::NewerVersionInstalled{},
                                ActionError::NotInstalled{Error::ProductNotFound{}},
                                ActionError::DifferentPatch{}};
  for (const ActionError& error : errors) {
    const std::string text = action_error_text(error);
    SCOPED_TRACE(text);
    // args is left at its defaults, and the test expects the page to offer no log file line.
    const MessagePage record = message_page_new(Language::EN, args, error);
    Harness h;
    h.open(message_page(record, {}));
    h.frame();
    h.frame();
    EXPECT_EQ(h.page<MessageBody>().head.small_window, false);
    const WidgetRecord* heading = h.find("The installation is corrupted");
    const WidgetRecord* line = h.find("\u2022 " + text);
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_LT(heading->rect.y1, line->rect.y0);
    EXPECT_NE(h.find("An error occurred during the process"), nullptr);
    EXPECT_EQ(h.find("View log file:"), nullptr) << "no log file offered";
    EXPECT_NE(h.find("Please contact your local support team", "hyperlink"), nullptr);
    h.click("Exit");
    EXPECT_TRUE(h.window().closed());
  }
}

TEST(MessagePages, AlreadyRunningInTheSmallWindow) {
  InstallerArgs args;
  args.log_file = "/nowhere/installer.log";
  const AlreadyRunningPage record = already_running_page_new(Language::EN, args);
  // The record keeps the log file path it was given.
  EXPECT_EQ(record.log_file, args.log_file);
  // The harness is 500×200, and the page must mark its head as a small window.
  Harness h(500, 200);
  h.open(already_running_page(record, record.log_file));
  h.frame();
  EXPECT_TRUE(h.page<AlreadyRunningBody>().head.small_window);
  const WidgetRecord* text = h.find("Another installer is already running. Please try again later.");
  ASSERT_NE(text, nullptr);
  const auto shown = buttons(h);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->text, "Exit");
  EXPECT_LT(text->rect.y1, shown[0]->rect.y0);
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

}  // namespace
}  // namespace installer::gui
