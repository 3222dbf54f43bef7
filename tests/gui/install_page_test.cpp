// The install page on a headless window: its steps, where each button and
// Back leads, the figures of the path step, the settings steps, and the run
// with its outcomes. The run, the script, the figures and the setting lists
// are stand-ins; a run waits on a gate the test opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "folder_picker.hpp"
#include "gui/configuration.hpp"
#include "gui/fonts.hpp"
#include "gui/install.hpp"
#include "gui/message_texts.hpp"
#include "gui_harness.hpp"
#include "gui/support/window_end.hpp"
#include "messages.hpp"
#include "platform/folder_dialog.hpp"
#include "runtime.hpp"
#include "support/fresh_machine.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// Colours the checks below compare label text against; EXPECT_EQ on Rgba compares all four
// channels, so a state's colour must match its constant exactly.
constexpr Rgba kError{216, 41, 47, 255};
constexpr Rgba kWarning{241, 196, 0, 255};
constexpr Rgba kSuccess{112, 198, 71, 255};

// Looks up a message's English catalogue text; the tests find widgets by this text, so a find
// succeeds only where the page shows the English form of that id.
std::string en(MessageId id) { return text_of(id, Language::EN); }

// A door the stand-in run waits at until the test opens it.
class Gate {
 public:
  // Blocks the calling worker until open() has run; the predicate form returns at once if the gate
  // is already open and re-checks after a spurious wakeup, so an open that comes before the wait
  // is not lost.
  void wait() {
    std::unique_lock lock(mutex_);
    open_cv_.wait(lock, [&] { return open_; });
  }
  // The flag is set under the lock and the waiters are woken after it is released; setting it
  // under the lock keeps a waiter from reading false and going to sleep between the store and the
  // notify.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    open_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_cv_;
  // Only open() writes this, and only to true, so once opened every later wait returns at once.
  bool open_ = false;
};

// What the stand-ins were called with, and what they answer.
struct Fakes {
  // Guards the vectors below, which the service lambdas fill on a worker thread while the test
  // thread reads them.
  std::mutex mutex;
  // One copy per call of install_with_rollback, in call order: runs[0] is the first run, and the
  // size is the count the tests wait for.
  std::vector<InstallConfig> runs;
  // Directories given to start_post_uninstall_script, one per call; tests compare this with an
  // expected list to prove the script started exactly once.
  std::vector<Path> scripts;
  // The product list of each selection_space_info call; back() is the most recent computation of
  // the path step's figures.
  std::vector<std::vector<Product>> figure_products;
  // Directories given to disk_space_info, one per call, so an empty vector proves no folder was
  // recomputed.
  std::vector<Path> updated_paths;
  // Called on the worker after any gate opens, once per run; a test may swap it to count runs,
  // fail or throw. The default answers with an empty list of warnings.
  std::function<RunResult()> outcome = [] { return RunResult(InstallerWarnings{}); };
  // What each post-uninstall script call returns; a test sets it to a failure before the last
  // click to see that failure logged.
  Result<void> script_result;
  // Null lets each run return at once; when set, each run waits on it until the test or TearDown
  // opens it.
  std::shared_ptr<Gate> gate;
  // Copied into every selection_space_info answer; only required_text is then overwritten.
  DiskSpaceInfo figures;
  // Returned as a whole by setting_lists on each call.
  std::vector<ProductSettingList> lists;
  // Directories the recomputation finds unusable.
  std::vector<std::string> invalid_paths;

  // Takes the lock because runs is pushed from a worker while frames_until polls this from the
  // test thread.
  std::size_t run_count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }
};

// Figures with every check passing; tests spoil one field at a time so that exactly one check
// fails.
DiskSpaceInfo usable_figures() {
  DiskSpaceInfo info;
  info.available_text = "9.00 GB";
  info.available_known = true;
  info.enough_space = true;
  info.writable = true;
  info.valid = true;
  info.empty = true;
  return info;
}

// "2.00 MB" for the release's product and its Explorer integration, "1.00 MB"
// for the product alone: the text tells which products were counted.
std::string required_for(std::span<const Product> products) {
  // Both products must be in the span: {Pellora} alone gives "1.00 MB", {Pellora,
  // ZUZododazeZerararidez} gives "2.00 MB", so a shown "2.00 MB" proves both were counted.
  const bool both = std::find(products.begin(), products.end(), Product::ZUZododazeZerararidez) != products.end() &&
                    std::find(products.begin(), products.end(), Product::Pellora) != products.end();
  return both ? "2.00 MB" : "1.00 MB";
}

// Every lambda captures the shared_ptr, so the Fakes stays alive for a run still on a worker after
// the page is gone.
InstallServices fake_services(const std::shared_ptr<Fakes>& fakes) {
  InstallServices services;
  // Records a copy and takes the gate under the lock, then waits outside it; waiting with the
  // mutex held would block run_count, and frames_until would spin until its timeout.
  services.install_with_rollback = [fakes](InstallConfig config) -> RunResult {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(fakes->mutex);
      // The record is made before the wait, so run_count reaches one while the run is still held,
      // which is what start_run waits for.
      fakes->runs.push_back(clone_install_config(config));
      gate = fakes->gate;
    }
    if (gate) gate->wait();
    // An outcome that throws leaves this lambda by exception; the last test sees that as a join
    // error in the log.
    return fakes->outcome();
  };
  services.start_post_uninstall_script = [fakes](const Path& dir) {
    std::lock_guard lock(fakes->mutex);
    fakes->scripts.push_back(dir);
    return fakes->script_result;
  };
  // Unlike the others this service records nothing and calls the real picker, so the Browse tests
  // steer it through platform::set_folder_dialog_answer.
  services.pick_folder = [](const Path& start) { return pick_folder(start); };
  // The directory is ignored: the answer depends only on Fakes::figures and the products given.
  services.selection_space_info = [fakes](const Path&, std::span<const Product> products) {
    std::lock_guard lock(fakes->mutex);
    fakes->figure_products.emplace_back(products.begin(), products.end());
    DiskSpaceInfo info = fakes->figures;
    info.required_text = required_for(products);
    return info;
  };
  // Updates the figures in place for a newly chosen folder; only available_text, valid and
  // writable change, so the required text and the other flags stay as they were.
  services.disk_space_info = [fakes](DiskSpaceInfo& info, const Path& dir) {
    std::lock_guard lock(fakes->mutex);
    fakes->updated_paths.push_back(dir);
    const std::string text = path_text_lossy(dir);
    // An empty path text or one listed in invalid_paths is unusable: with invalid_paths
    // {install_dir() + "x"}, typing "x" makes valid and writable false, and Backspace makes them
    // true again.
    const bool invalid = text.empty() || std::find(fakes->invalid_paths.begin(), fakes->invalid_paths.end(),
                                                   text) != fakes->invalid_paths.end();
    // The text holds the folder, so a test can tell a recomputed figure ("free at ...") from the
    // "9.00 GB" of a fresh selection_space_info answer.
    info.available_text = "free at " + text;
    info.valid = !invalid;
    info.writable = !invalid;
  };
  // Copies the lists on each call, so the page's edits never reach Fakes::lists.
  services.setting_lists = [fakes] { return fakes->lists; };
  return services;
}

// Every result gets the id "check", the id the settings test names in pre_install_ids and in its
// "{check}" template; out fills the result's stdout and use_stdout sets use_stdout_value.
PreInstallRun pre_install_run(PreInstallAction action, std::optional<MessageId> message, std::string out = {},
                              bool use_stdout = false) {
  PreInstallRun run;
  run.id = "check";
  run.action = action;
  run.message = message;
  run.stdout = std::move(out);
  run.use_stdout_value = use_stdout;
  return run;
}

// Each test gets a fresh machine root, a two-worker runtime entered for the test's length, one
// Harness and one Fakes.
class InstallPageTest : public ::testing::Test {
 protected:
  // The runtime is built and entered before any page opens, so work the page starts runs on its
  // workers; the ASSERT stops SetUp if building fails.
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 2;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
    // Every test starts with figures that pass all path checks.
    fakes_->figures = usable_figures();
  }
  // Opens any gate first so a held run can finish, then drops the app, leaves the runtime and
  // shuts it down, so no worker is still blocked at the gate during shutdown.
  void TearDown() override {
    if (fakes_->gate) fakes_->gate->open();
    h_.window().drop_app();
    enter_.reset();
    runtime_->shutdown();
  }

  // The record each test opens with; its install_dir lies under the fresh machine's scratch
  // folder, so recorded runs and scripts refer to a folder of this test only.
  InstallPage record(std::vector<PreInstallRun> runs = {}, Language language = Language::EN) {
    InstallPage page;
    page.pre_install_results = std::move(runs);
    page.install_dir = install_dir();
    page.log_file = "install.log";
    page.language = language;
    page.install_redistributable = true;
    return page;
  }
  // Built from scratch() on each call, so it equals the path the field first shows; the test never
  // creates this folder.
  std::string install_dir() const { return (machine_.scratch() / "Pellora 2026.1").string(); }

  // Opens the page with "offered.log" and services bound to fakes_, then draws one frame so the
  // first step is recorded before the test looks.
  void open(std::vector<PreInstallRun> runs = {}, Language language = Language::EN) {
    h_.open(install_page(record(std::move(runs), language), Path("offered.log"), fake_services(fakes_)));
    h_.frame();
  }
  InstallBody& body() { return h_.page<InstallBody>().body; }
  PageHead& head() { return h_.page<InstallBody>().head; }

  // Frames until the text shows (a view switched in a frame shows from the next).
  bool frames_until_shown(const std::string& text, int frames = 4) {
    for (int i = 0; i < frames; ++i) {
      if (h_.find(text) != nullptr) return true;
      h_.frame();
    }
    return h_.find(text) != nullptr;
  }
  // Frames until the condition holds; the run ends on a worker.
  template <class F>
  bool frames_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      h_.frame();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Clicks message 38 on the language step and waits for message 2, the licence step.
  void to_licence() {
    h_.click(en(38));
    ASSERT_TRUE(frames_until_shown(en(2)));
  }
  // Message 120 on the licence step; with no stopping results the path step (message 35) follows.
  void to_path_step() {
    to_licence();
    h_.click(en(120));
    ASSERT_TRUE(frames_until_shown(en(35))) << "the path step shows";
  }
  // From the path step, the progress step with its run started.
  void start_run() {
    // Waiting on run_count rather than a view means the run's lambda has recorded its config; it
    // may still be held at the gate.
    h_.click(en(60));
    ASSERT_TRUE(frames_until([&] { return fakes_->run_count() == 1; }));
  }
  // Starts the run held at a gate, loses the window while it goes on, then
  // lets the run end: the outcome the window's end gives the process.
  std::optional<std::string> lose_the_window_during_the_run() {
    // Set before open: the run lambda reads fakes->gate when it is called, so the gate must exist
    // before the run starts.
    fakes_->gate = std::make_shared<Gate>();
    open();
    to_path_step();
    start_run();
    h_.frame();
    EXPECT_NE(h_.find(en(54)), nullptr) << "the run goes on";
    fakes_->gate->open();
    // The gate is opened before window_outcome, so the held run can end while the window is
    // reported lost.
    return window_outcome(head(), testing::kLostWindowText);
  }

  // Clicks into the path field (the caret lands after its text) and types;
  // without `focus` the field has the keyboard already (a second click
  // this soon would be a double click, which selects a word).
  void type_into_path(const std::string& text, bool focus = true) {
    // The field is found by its current text; a click two pixels inside its right edge puts the
    // caret after that text, so typing "x" into P gives P + "x".
    const WidgetRecord* field = h_.find(body().install_path, "text_field");
    ASSERT_NE(field, nullptr);
    if (focus) h_.click_at({field->rect.x1 - 2, field->rect.centre().y});
    // The text arrives in a single frame, so tests can check the button and messages right after,
    // without another frame.
    platform::HeadlessInput in;
    in.typed_text = text;
    h_.frame(in);
  }
  // Holds the key for one frame only.
  void press(platform::Key key) {
    platform::HeadlessInput in;
    in.keys_pressed = {key};
    h_.frame(in);
  }

  // Only widgets of kind "button" match, so a label with the same text does not count.
  const WidgetRecord* button(const std::string& text) const { return h_.find(text, "button"); }
  // The kinds of the texts, buttons and links of the frame that show no text.
  std::vector<std::string> blank_widgets() const {
    std::vector<std::string> out;
    for (const auto& w : h_.recorder().widgets()) {
      const bool has_text = w.kind == "label" || w.kind == "button" || w.kind == "link" || w.kind == "hyperlink";
      if (has_text && w.text.empty()) out.push_back(w.kind);
    }
    return out;
  }
  // Pointers into the recorder's current widget list, in recorded order.
  std::vector<const WidgetRecord*> buttons() const {
    std::vector<const WidgetRecord*> out;
    for (const auto& w : h_.recorder().widgets()) {
      if (w.kind == "button") out.push_back(&w);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the harness goes first and the scratch folder last.
  installer::testing::FreshMachineRoot machine_;
  // Shared with every services object built from it, including those of the extra Harness
  // instances some tests open.
  std::shared_ptr<Fakes> fakes_ = std::make_shared<Fakes>();
  std::unique_ptr<Runtime> runtime_;
  // Optional so SetUp can enter only once the runtime exists and TearDown can leave before
  // shutdown.
  std::optional<Runtime::EnterGuard> enter_;
  Harness h_;
};

// --- language, licence and pre-install results ---

// Czech has no catalogue texts of its own: every view shows the English ones,
// while the run, the record and the fonts keep Czech.
TEST_F(InstallPageTest, InALanguageWithoutTextsTheViewsShowTheEnglishOnesAndTheRunKeepsIt) {
  // Counts runs across the worker threads: run 1 fails and every later run succeeds, so Retry
  // leads to the success step.
  auto runs = std::make_shared<std::atomic<int>>(0);
  fakes_->outcome = [runs] {
    if (++*runs == 1) return RunResult(fail(Error::Resource{"Could not find binary"}));
    return RunResult(InstallerWarnings{});
  };
  open({}, Language::CS);
  h_.frame();
  EXPECT_EQ(h_.shell().toolkit().fonts().language(), Language::CS) << "the fonts follow the language";
  EXPECT_NE(h_.find(en(69)), nullptr) << "the language prompt";
  EXPECT_NE(button(en(38)), nullptr);
  // Checked on each view: no widget that should carry text came out blank in Czech.
  EXPECT_EQ(blank_widgets(), std::vector<std::string>{});
  to_path_step();
  EXPECT_EQ(blank_widgets(), std::vector<std::string>{});
  ASSERT_NE(button(en(60)), nullptr);
  start_run();
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; })) << "the failure view's Retry";
  h_.frame();
  EXPECT_NE(h_.find(en(124)), nullptr);
  EXPECT_EQ(blank_widgets(), std::vector<std::string>{});
  h_.click(en(125));
  ASSERT_TRUE(frames_until([&] { return h_.find(en(95)) != nullptr; })) << "the success note";
  EXPECT_NE(button(en(32)), nullptr);
  EXPECT_EQ(blank_widgets(), std::vector<std::string>{});
  // Both the failed run and its retry carried Czech, not the English the views fell back to.
  ASSERT_EQ(fakes_->run_count(), 2u);
  EXPECT_EQ(fakes_->runs[0].language, Language::CS);
  EXPECT_EQ(fakes_->runs[1].language, Language::CS);
  EXPECT_EQ(head().language, Language::CS);
  h_.click(en(32));
  EXPECT_TRUE(h_.window().closed());
}

TEST_F(InstallPageTest, WithoutResultsAcceptLeadsToThePathStepAndItsBackToTheLicence) {
  open();
  EXPECT_NE(h_.find(en(69)), nullptr) << "the language step comes first";
  EXPECT_EQ(button(en(73)), nullptr) << "no Back on the first step";
  to_path_step();
  // With no pre-install results the path step selects Pellora alone.
  EXPECT_EQ(body().products, std::vector<Product>{Product::Pellora});
  h_.click(en(73));
  // There are no results, so Back goes straight to the licence step.
  ASSERT_TRUE(frames_until_shown(en(2))) << "Back passes the empty results step";
  EXPECT_NE(button(en(120)), nullptr);
  h_.click(en(73));
  ASSERT_TRUE(frames_until_shown(en(69)));
}

TEST_F(InstallPageTest, AWarningWithoutMessageLeadsOnToThePathStep) {
  // A warning with no message and no output still lets the path step show: to_path_step asserts
  // message 35.
  open({pre_install_run(PreInstallAction::Warning, std::nullopt)});
  to_path_step();
}

TEST_F(InstallPageTest, ErrorLineLowestThenTheWarningAboveItsOutputAndExitCloses) {
  // A warning with its output used as value, then an error; the error stops the road at the
  // results step.
  open({pre_install_run(PreInstallAction::Warning, 26, "2019-05-01", true),
        pre_install_run(PreInstallAction::Error, 93)});
  to_licence();
  h_.click(en(120));
  ASSERT_TRUE(frames_until_shown(en(93)));
  const WidgetRecord* error = h_.find(en(93));
  const WidgetRecord* output = h_.find("2019-05-01");
  const WidgetRecord* warning = h_.find(en(26));
  ASSERT_NE(output, nullptr);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(error->text_colour, kError);
  EXPECT_EQ(output->text_colour, kWarning);
  EXPECT_EQ(warning->text_colour, kWarning);
  // A larger y0 is lower on screen: the error lies below the output, which lies below the
  // warning's message.
  EXPECT_GT(error->rect.y0, output->rect.y0) << "the error's line is the lowest";
  EXPECT_GT(output->rect.y0, warning->rect.y0) << "the message stands above its output";
  // The error leaves no message-38 button; Back (message 73) and message 32 remain.
  EXPECT_EQ(button(en(38)), nullptr);
  ASSERT_NE(button(en(73)), nullptr);
  h_.click(en(32));
  EXPECT_TRUE(h_.window().closed());
  // Closing from the results step started no run.
  EXPECT_EQ(fakes_->run_count(), 0u);
}

// An error or finishing result stops the road even when it has nothing to
// show: the window stops where a silent run stops.
TEST_F(InstallPageTest, AStoppingResultWithoutLinesShowsTheStepWithExit) {
  // Each action gets its own Harness over the same fakes_, so one pass leaves no page state to the
  // next.
  for (PreInstallAction action : {PreInstallAction::Error, PreInstallAction::Finish}) {
    SCOPED_TRACE(static_cast<int>(action));
    Harness h;
    h.open(install_page(record({pre_install_run(action, std::nullopt)}), Path(), fake_services(fakes_)));
    h.frame();
    h.click(en(38));
    h.frame();
    h.click(en(120));
    // Three frames give the step switch time to show before the checks.
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.find(en(35)), nullptr) << "no path step";
    ASSERT_NE(h.find(en(32), "button"), nullptr);
    ASSERT_NE(h.find(en(73), "button"), nullptr);
    EXPECT_EQ(h.find(en(2)), nullptr) << "the licence step is gone";
    h.click(en(73));
    h.frame();
    EXPECT_NE(h.find(en(2)), nullptr) << "Back leads to the licence step";
    h.click(en(120));
    h.frame();
    h.click(en(32));
    EXPECT_TRUE(h.window().closed());
  }
  // Neither action started a run.
  EXPECT_EQ(fakes_->run_count(), 0u);
}

TEST_F(InstallPageTest, ContinueOnWarningsSelectsTheProductAloneOnEveryPass) {
  open({pre_install_run(PreInstallAction::Warning, 26, "2019-05-01", true)});
  to_licence();
  h_.click(en(120));
  ASSERT_TRUE(frames_until_shown(en(26)));
  // The selection is changed on purpose; the checks after each Continue show the page resets it to
  // Pellora alone.
  body().products = {Product::QDCalipra, Product::Pellora};
  h_.click(en(38));
  ASSERT_TRUE(frames_until_shown(en(35)));
  EXPECT_EQ(body().products, std::vector<Product>{Product::Pellora});
  h_.click(en(73));
  // The results step comes back on Back, and Continue from it resets the selection again.
  ASSERT_TRUE(frames_until_shown(en(26))) << "Back shows the results again";
  EXPECT_NE(button(en(38)), nullptr);
  h_.click(en(38));
  ASSERT_TRUE(frames_until_shown(en(35)));
  EXPECT_EQ(body().products, std::vector<Product>{Product::Pellora});
}

TEST_F(InstallPageTest, NineLanguageRowsEachInItsFamilyAndAClickSwitchesFromTheNextFrame) {
  open();
  std::vector<const WidgetRecord*> rows;
  for (const auto& w : h_.recorder().widgets()) {
    if (w.kind == "check_button") rows.push_back(&w);
  }
  // Rows in this order with these font families; only index 1, English, starts selected because
  // the page opened in English.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DE - Deutsch", "NotoSans-Regular"},          {"EN - English", "NotoSans-Regular"},
      {"ES - Español", "NotoSans-Regular"},          {"FR - Français", "NotoSans-Regular"},
      {"IT - Italiano", "NotoSans-Regular"},         {"JA - 日本語", "NotoSansJP-Regular"},
      {"KO - 한국어", "NotoSansKR-Regular"},         {"RU - Русский", "NotoSans-Regular"},
      {"ZH - 中文（简体）", "NotoSansSC-Regular"}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->text, expected[i].first);
    EXPECT_EQ(rows[i]->family, expected[i].second) << rows[i]->text;
    EXPECT_EQ(rows[i]->selected, i == 1) << rows[i]->text;
    // Each row matches the first row's width, so all share one width.
    EXPECT_EQ(rows[i]->rect.width(), rows[0]->rect.width()) << "every row as wide as the list";
  }

  // Pointer over, down, up: the frame in which the page's language changes
  // still draws with the old fonts; the new set waits for the frame's end.
  const Vec2 at = h_.find("JA - 日本語")->rect.centre();
  // A hover, then a frame with the primary button down at the same point.
  h_.hover(at);
  platform::HeadlessInput down;
  down.pointer_x = at.x;
  down.pointer_y = at.y;
  down.primary_down = true;
  h_.frame(down);
  // If the press frame alone did not switch the language, another hover frame at the same point
  // completes the click.
  if (head().language != Language::JA) h_.hover(at);
  ASSERT_EQ(head().language, Language::JA);
  FontAtlas& fonts = h_.shell().toolkit().fonts();
  // The page's language is Japanese already, yet the atlas still holds the English set, with the
  // Japanese one pending.
  EXPECT_EQ(fonts.language(), Language::EN) << "fonts never change inside a frame";
  EXPECT_TRUE(fonts.pending()) << "the Japanese set is queued";

  // The next frame applies the pending set, and the step redraws with Japanese texts.
  h_.frame();
  EXPECT_EQ(fonts.language(), Language::JA);
  EXPECT_EQ(fonts.definitions(), font_definitions_for_language(Language::JA));
  EXPECT_FALSE(fonts.pending());
  EXPECT_NE(h_.find(text_of(69, Language::JA)), nullptr);
  EXPECT_NE(h_.find(text_of(38, Language::JA), "button"), nullptr);
  EXPECT_EQ(h_.find(en(69)), nullptr);
  EXPECT_EQ(h_.find(en(38)), nullptr);
  for (const auto& w : h_.recorder().widgets()) {
    if (w.kind == "check_button") {
      EXPECT_EQ(w.selected, w.text == "JA - 日本語") << w.text;
    }
  }
  // The step stays; clicking the selected row again queues nothing.
  h_.click("JA - 日本語");
  // The row was selected already, so nothing is pending and the language stays.
  EXPECT_FALSE(fonts.pending());
  EXPECT_EQ(head().language, Language::JA);
}

// --- the path step ---

struct FiguresCase {
  const char* name;
  void (*spoil)(DiskSpaceInfo&);
  MessageId shown;  // kNoMessage: no check shows
  Rgba colour;
  bool enabled;
};

TEST_F(InstallPageTest, ThePathStepChecksTheFiguresAndCountsBothProducts) {
  // "not empty" only warns and leaves install enabled; each of the other four spoiled fields shows
  // an error and disables it.
  const FiguresCase cases[] = {
      {"usable", [](DiskSpaceInfo&) {}, kNoMessage, {}, true},
      {"not empty", [](DiskSpaceInfo& i) { i.empty = false; }, 103, kWarning, true},
      {"free space unknown", [](DiskSpaceInfo& i) { i.available_known = false; }, 67, kError, false},
      {"invalid", [](DiskSpaceInfo& i) { i.valid = false; }, 30, kError, false},
      {"not writable", [](DiskSpaceInfo& i) { i.writable = false; }, 71, kError, false},
      {"too little space", [](DiskSpaceInfo& i) { i.enough_space = false; }, 79, kError, false},
  };
  for (const FiguresCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Figures are reset and spoiled before a new Harness opens, so each case's page reads only its
    // own figures.
    fakes_->figures = usable_figures();
    c.spoil(fakes_->figures);
    Harness h;
    h.open(install_page(record(), Path(), fake_services(fakes_)));
    h.frame();
    h.click(en(38));
    h.frame();
    h.click(en(120));
    for (int i = 0; i < 3; ++i) h.frame();
    const WidgetRecord* install = h.find(en(60), "button");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->enabled, c.enabled);
    EXPECT_EQ(install->fill, kPrimaryFill) << "primary without setting lists";
    // Among the five checks, only c.shown appears; for the usable case none does.
    for (MessageId check : {103, 67, 30, 71, 79}) {
      const WidgetRecord* label = h.find(en(check));
      if (check == c.shown) {
        ASSERT_NE(label, nullptr) << check;
        EXPECT_EQ(label->text_colour, c.colour);
      } else {
        EXPECT_EQ(label, nullptr) << check;
      }
    }
    // required_for gave "2.00 MB", so the figure counted both products; the available text comes
    // unchanged from the figures.
    EXPECT_NE(h.find(en(6) + " 2.00 MB"), nullptr) << "the figure of both products";
    EXPECT_NE(h.find(en(10) + " 9.00 GB"), nullptr);
    EXPECT_NE(h.find("\u2022"), nullptr);
    EXPECT_EQ(h.find(en(6) + " 2.00 MB")->size, kSmallSize);
  }
  // Locked because the service lambdas wrote this vector; every recorded call had both products,
  // in this order.
  std::lock_guard lock(fakes_->mutex);
  for (const auto& products : fakes_->figure_products) {
    EXPECT_EQ(products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  }
}

TEST_F(InstallPageTest, ATypedPathIsCheckedInTheFrameOfEachKeystroke) {
  // Only the path with a trailing "x" is unusable, so typing "x" and then Backspace flips the
  // checks both ways.
  fakes_->invalid_paths = {install_dir() + "x"};
  open();
  to_path_step();
  ASSERT_NE(h_.find(install_dir(), "text_field"), nullptr) << "the field shows the path";
  type_into_path("x");
  EXPECT_EQ(body().install_path, install_dir() + "x");
  // The recomputation ran in the keystroke's own frame: no further frame was drawn.
  EXPECT_FALSE(button(en(60))->enabled) << "disabled in the frame of the keystroke";
  EXPECT_NE(h_.find(en(30)), nullptr);
  EXPECT_NE(h_.find(en(71)), nullptr);
  press(platform::Key::Backspace);
  EXPECT_EQ(body().install_path, install_dir());
  EXPECT_TRUE(button(en(60))->enabled) << "enabled again in the frame of the keystroke";
  EXPECT_EQ(h_.find(en(30)), nullptr);

  // The typed text stays when the user leaves the step and comes back.
  type_into_path("2", false);
  h_.click(en(73));
  ASSERT_TRUE(frames_until_shown(en(2)));
  h_.click(en(120));
  ASSERT_TRUE(frames_until_shown(en(35)));
  EXPECT_NE(h_.find(install_dir() + "2", "text_field"), nullptr);
  // Coming back calls selection_space_info afresh, so "9.00 GB" replaces the "free at" text the
  // typing left.
  EXPECT_NE(h_.find(en(10) + " 9.00 GB"), nullptr) << "the figures are built afresh";
}

// A folder whose name holds a character Windows forbids is invalid, whatever
// its figures say: typed or chosen with Browse, the step shows message 30 and
// its button is disabled.
TEST_F(InstallPageTest, AFolderNameWindowsForbidsIsInvalid) {
  open();
  to_path_step();
  bool focus = true;  // the first keystroke's click gives the field the keyboard
  // Each character is typed and then erased, so every pass starts again from the valid
  // install_dir.
  for (const std::string typed : {"\"", "<", ">", "|", "*", "?"}) {
    SCOPED_TRACE(typed);
    type_into_path(typed, focus);
    focus = false;
    EXPECT_EQ(body().install_path, install_dir() + typed);
    EXPECT_FALSE(button(en(60))->enabled);
    EXPECT_NE(h_.find(en(30)), nullptr);
    press(platform::Key::Backspace);
    EXPECT_EQ(body().install_path, install_dir());
    EXPECT_TRUE(button(en(60))->enabled);
    EXPECT_EQ(h_.find(en(30)), nullptr);
  }
  // These names go through Browse: a folder with that name is made and the dialog is set to answer
  // with it.
  for (const std::string& name : {std::string("line\nbreak"), std::string("tab\tbed"), std::string("nul\x01")}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const fs::path chosen = machine_.scratch() / name;
    fs::create_directories(chosen);
    platform::set_folder_dialog_answer(platform::FolderDialogAnswer{chosen});
    h_.click(en(81));
    // Browse sets the path during the click; the check and the button state show after one more
    // frame.
    EXPECT_EQ(body().install_path, chosen.string());
    h_.frame();
    EXPECT_FALSE(button(en(60))->enabled);
    EXPECT_NE(h_.find(en(30)), nullptr);
  }
  // Characters a Windows folder name may hold.
  const fs::path usable = machine_.scratch() / "a%b&c'd(e)f^g \xc3\xa9";
  fs::create_directories(usable);
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{usable});
  h_.click(en(81));
  EXPECT_EQ(body().install_path, usable.string());
  h_.frame();
  EXPECT_TRUE(button(en(60))->enabled);
  EXPECT_EQ(h_.find(en(30)), nullptr);
}

TEST_F(InstallPageTest, BrowseTakesAChosenFolderAndACancelOrNoDialogChangesNothing) {
  const fs::path chosen = machine_.scratch() / "chosen";
  fs::create_directories(chosen);
  open();
  to_path_step();

  {
    // No dialog at all: no answer file and no desktop session.
    installer::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    installer::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    h_.click(en(81));
    EXPECT_EQ(body().install_path, install_dir());
  }
  // An empty answer acts as a cancel.
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{});
  h_.click(en(81));
  EXPECT_EQ(body().install_path, install_dir()) << "cancelled";
  // Neither the missing dialog nor the cancel recomputed any figures.
  EXPECT_TRUE(fakes_->updated_paths.empty()) << "nothing was recomputed";

  // A chosen folder replaces the path and causes exactly one disk_space_info call, for that
  // folder.
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{chosen});
  h_.click(en(81));
  EXPECT_EQ(body().install_path, chosen.string());
  ASSERT_EQ(fakes_->updated_paths.size(), 1u);
  EXPECT_EQ(fakes_->updated_paths[0], chosen);
  h_.frame();
  EXPECT_NE(h_.find(en(10) + " free at " + chosen.string()), nullptr);
  // disk_space_info never writes required_text, so the 2.00 MB from the path step's opening stays.
  EXPECT_NE(h_.find(en(6) + " 2.00 MB"), nullptr) << "the required space stays";
  const auto shown = platform::folder_dialog_shown();
  // Two dialogs were shown, for the cancel and the choice; the first click without a display
  // showed none. install_dir is scratch()/"Pellora 2026.1", which does not exist, so scratch() is
  // its nearest existing folder.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].folder, machine_.scratch()) << "opened at the nearest existing folder of the path";
}

// --- settings steps ---

ProductSetting text_setting(std::string id, std::string value, std::optional<std::string> group) {
  // A text setting with an id, a starting value and a uniqueness group; nullopt means no group.
  ProductSetting setting;
  setting.common.input_id = std::move(id);
  TextSetting text;
  text.value = std::move(value);
  text.unique_group = std::move(group);
  setting.kind = std::move(text);
  return setting;
}

// The first list names no products, the second names Pellora, and the third only QDCalipra; the
// order first, other, second puts server_name before client_name among the lists the page keeps.
std::vector<ProductSettingList> two_lists() {
  ProductSettingList first;
  first.settings.push_back(text_setting("server_name", "alpha", "names"));
  ProductSettingList second;
  second.products = {Product::Pellora};
  second.settings.push_back(text_setting("client_name", "beta", "names"));
  ProductSettingList other;  // for another product: never shown
  other.products = {Product::QDCalipra};
  other.settings.push_back(text_setting("unused", "x", std::nullopt));
  return {first, other, second};
}

// Sets the value, marks the setting active and validates it again, so common.valid matches the new
// value before the next frame.
void set_value(ProductSetting& setting, std::string value) {
  std::get<TextSetting>(setting.kind).value = std::move(value);
  setting.common.active = true;
  validate_setting(setting);
}

TEST_F(InstallPageTest, SettingsStepsLeadOnAndBackAndTheRunGetsTheirInputs) {
  fakes_->lists = two_lists();
  open();
  to_path_step();
  // Two of the three lists apply: the QDCalipra list is dropped.
  ASSERT_EQ(body().product_settings.size(), 2u);
  const WidgetRecord* next = button(en(38));
  ASSERT_NE(next, nullptr) << "Continue on the path step while lists follow";
  // While settings steps follow, the path step offers message 38 without the primary fill, and no
  // message-60 button.
  EXPECT_NE(next->fill, kPrimaryFill);
  EXPECT_EQ(button(en(60)), nullptr);

  h_.click(en(38));
  h_.frame();
  ASSERT_NE(button(en(38)), nullptr) << "settings step 0";
  EXPECT_EQ(h_.find(en(35)), nullptr);
  // Both lists get "same" in group "names", a clash that only the last step can see.
  set_value(body().product_settings[0].settings[0], "same");
  set_value(body().product_settings[1].settings[0], "same");
  h_.frame();
  EXPECT_TRUE(button(en(38))->enabled) << "step 0 checks the lists up to its own";
  h_.click(en(38));
  h_.frame();
  const WidgetRecord* install = button(en(60));
  ASSERT_NE(install, nullptr) << "the last step installs";
  EXPECT_EQ(install->fill, kPrimaryFill);
  // On the last step both values in group "names" are compared, and equal values disable it.
  EXPECT_FALSE(install->enabled) << "values of one group must differ";
  set_value(body().product_settings[1].settings[0], "other");
  h_.frame();
  EXPECT_TRUE(button(en(60))->enabled);
  // Marked invalid directly, without validate_setting, to show the button reads the valid flag.
  body().product_settings[1].settings[0].common.valid = false;
  h_.frame();
  EXPECT_FALSE(button(en(60))->enabled) << "an invalid value";
  // Restored so the run below gets a valid "other".
  set_value(body().product_settings[1].settings[0], "other");

  // Back: step 1 → step 0 → the path step with fresh figures.
  h_.click(en(73));
  h_.frame();
  ASSERT_NE(button(en(38)), nullptr);
  EXPECT_EQ(h_.find(en(35)), nullptr);
  // The figures change before Back reaches the path step, and exactly one more
  // selection_space_info call shows they were recomputed.
  fakes_->figures.available_text = "7.00 GB";
  const std::size_t figured = fakes_->figure_products.size();
  h_.click(en(73));
  h_.frame();
  ASSERT_NE(h_.find(en(35)), nullptr);
  EXPECT_NE(h_.find(en(10) + " 7.00 GB"), nullptr);
  ASSERT_EQ(fakes_->figure_products.size(), figured + 1);
  EXPECT_EQ(fakes_->figure_products.back(),
            (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  EXPECT_EQ(body().product_settings[1].settings[0].common.input_id, "client_name") << "the values stay";

  // Forward through both settings steps, then install from the last.
  h_.click(en(38));
  h_.frame();
  h_.click(en(38));
  h_.frame();
  h_.click(en(60));
  ASSERT_TRUE(frames_until([&] { return fakes_->run_count() == 1; }));
  // One input per kept list, in list order, with the values as last set.
  const auto& inputs = fakes_->runs[0].user_inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].input_id, "server_name");
  EXPECT_EQ(inputs[0].value, "same");
  EXPECT_EQ(inputs[1].input_id, "client_name");
  EXPECT_EQ(inputs[1].value, "other");
}

// Settings filled from a pre-install result, edited through the step's controls.
TEST_F(InstallPageTest, SettingsTakeThePreInstallResultAndTheTypedValues) {
  // A setting with an empty value, filled from the pre-install result "check" through the
  // "{check}" template, labelled with message 82.
  auto templated = [](std::string id) {
    ProductSetting setting = text_setting(std::move(id), "", "names");
    setting.common.pre_install_ids = {"check"};
    setting.common.default_template = "{check}";
    setting.common.label = 82;
    return setting;
  };
  ProductSettingList first;
  first.rows = 1;
  first.settings.push_back(templated("server_name"));
  // A copy of the first list whose setting becomes client_name, so both lists share group "names".
  ProductSettingList second = first;
  second.settings[0] = templated("client_name");
  fakes_->lists = {first, second};
  // The result's output "alpha" is used as its value, so both templates yield "alpha".
  PreInstallRun run = pre_install_run(PreInstallAction::Continue, std::nullopt, "alpha", true);
  open({run});
  to_path_step();
  ASSERT_EQ(body().product_settings.size(), 2u);
  // Both settings are filled and active before any settings step is drawn.
  for (const auto& list : body().product_settings) {
    EXPECT_EQ(std::get<TextSetting>(list.settings[0].kind).value, "alpha");
    EXPECT_TRUE(list.settings[0].common.active);
  }

  h_.click(en(38));
  h_.frame();
  ASSERT_NE(h_.find("alpha", "text_field"), nullptr) << "step 0 shows its setting";
  // Step 0 sees only its own value, so there is no clash yet.
  EXPECT_TRUE(button(en(38))->enabled) << "one value so far";
  h_.click(en(38));
  h_.frame();
  ASSERT_NE(button(en(60)), nullptr);
  EXPECT_FALSE(button(en(60))->enabled) << "the same value twice in one group";
  const WidgetRecord* field = h_.find("alpha", "text_field");
  ASSERT_NE(field, nullptr);
  // On the last step only client_name's field shows "alpha"; typing "2" after its text makes it
  // "alpha2". The extra frame lets the button reflect the change.
  h_.click_at({field->rect.x1 - 2, field->rect.centre().y});
  platform::HeadlessInput in;
  in.typed_text = "2";
  h_.frame(in);
  h_.frame();
  EXPECT_TRUE(button(en(60))->enabled) << "the values differ now";
  h_.click(en(60));
  ASSERT_TRUE(frames_until([&] { return fakes_->run_count() == 1; }));
  const auto& inputs = fakes_->runs[0].user_inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].value, "alpha");
  EXPECT_EQ(inputs[1].input_id, "client_name");
  EXPECT_EQ(inputs[1].value, "alpha2");
}

TEST_F(InstallPageTest, ASettingsStepWithoutItsListShowsTheCorruptedFailure) {
  fakes_->lists = two_lists();
  open();
  to_path_step();
  // Index 2 is past the two kept lists; the view is set directly because no button leads there.
  SettingsStepState beyond;
  beyond.index = 2;
  h_.page<InstallBody>().current_view = install_settings_view(beyond);
  // Two frames: a view switched in one frame shows from the next.
  h_.frame();
  h_.frame();
  ASSERT_NE(h_.find(en(46)), nullptr);
  ASSERT_NE(h_.find("\u2022 Could not get configuration"), nullptr);
  const auto shown = buttons();
  // The failure step offers only message 32, and closing through it starts no run.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->text, en(32));
  h_.click(en(32));
  EXPECT_TRUE(h_.window().closed());
  EXPECT_EQ(fakes_->run_count(), 0u);
}

// --- the run ---

TEST_F(InstallPageTest, WhilePendingTheWindowStaysAndTheRunGetsThePage) {
  // The gate holds the run, so the progress step can be inspected while the run goes on.
  fakes_->gate = std::make_shared<Gate>();
  const std::vector<PreInstallRun> runs = {pre_install_run(PreInstallAction::Warning, 26, "2019-05-01", true)};
  open(runs);
  to_licence();
  h_.click(en(120));
  ASSERT_TRUE(frames_until_shown(en(26)));
  h_.click(en(38));
  ASSERT_TRUE(frames_until_shown(en(35)));
  // The run must receive the typed path, not the one the record opened with.
  type_into_path("-typed");
  start_run();
  h_.frame();
  const WidgetRecord* note = h_.find(en(54));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->size, kSmallSize);
  EXPECT_NE(h_.find("", "busy_bar"), nullptr);
  const auto dots = std::count_if(h_.recorder().widgets().begin(), h_.recorder().widgets().end(),
                                  [](const WidgetRecord& w) { return w.kind == "slide_dot"; });
  // 14 slideshow dots are drawn above the progress note.
  EXPECT_EQ(dots, 14) << "the slideshow plays above";
  EXPECT_EQ(h_.find("\u274C"), nullptr) << "no close button while the run goes on";
  EXPECT_TRUE(buttons().empty());
  // A close request while the run goes on is cancelled: the window stays and the cancel count
  // grows by one.
  const int cancelled = h_.window().commands().cancel_close;
  h_.close_request();
  EXPECT_FALSE(h_.window().closed());
  EXPECT_EQ(h_.window().commands().cancel_close, cancelled + 1);
  EXPECT_EQ(fakes_->run_count(), 1u) << "one run";

  // The run's config carries the products, the typed path and the record's fields;
  // pre_install_runs equals the results the page opened with.
  const InstallConfig& config = fakes_->runs[0];
  EXPECT_EQ(config.products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  EXPECT_EQ(config.install_dir, Path(install_dir() + "-typed"));
  EXPECT_EQ(config.language, Language::EN);
  EXPECT_EQ(config.log_file, Path("install.log"));
  EXPECT_TRUE(config.install_redistributable);
  EXPECT_FALSE(config.install_explorer_integration);
  EXPECT_FALSE(config.install_start_menu);
  EXPECT_EQ(config.pre_install_runs, runs);
  EXPECT_FALSE(config.files.empty()) << "the release's lists are built";
  // The page keeps its own config, with the same products as the run got.
  ASSERT_TRUE(body().config);
  EXPECT_EQ(body().config->products, config.products);

  // Success: the green note and "Exit", the attention asked on every frame.
  fakes_->gate->open();
  ASSERT_TRUE(frames_until([&] { return h_.find(en(95)) != nullptr; }));
  EXPECT_EQ(h_.find(en(95))->text_colour, kSuccess);
  ASSERT_NE(button(en(32)), nullptr);
  EXPECT_EQ(button(en(73)), nullptr);
  // Attention is asked once per frame on the success step: three frames raise the count by exactly
  // 3.
  const int attention = h_.window().commands().attention;
  for (int i = 0; i < 3; ++i) h_.frame();
  EXPECT_EQ(h_.window().commands().attention, attention + 3);
  EXPECT_NE(h_.find("\u274C"), nullptr);
  // Once the run has ended, a close request closes the window.
  h_.close_request();
  EXPECT_TRUE(h_.window().closed());
  // Success starts no post-uninstall script.
  EXPECT_TRUE(fakes_->scripts.empty());
}

TEST_F(InstallPageTest, WarningsShowTheToggleAndTheListBehindIt) {
  // Two warnings, each with 0 in its second field and no English form.
  fakes_->outcome = [] {
    return RunResult(InstallerWarnings{{"Shortcut could not be made", 0}, {"Firewall rule skipped", 0}});
  };
  open();
  to_path_step();
  start_run();
  // The toggle (message 20) shows once the run ends with warnings; the list starts hidden behind
  // it.
  ASSERT_TRUE(frames_until([&] { return button(en(20)) != nullptr; }));
  const WidgetRecord* note = h_.find(en(112));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text_colour, kWarning);
  ASSERT_NE(button(en(32)), nullptr);
  EXPECT_EQ(h_.find("\u2022 Shortcut could not be made"), nullptr);
  EXPECT_NE(h_.find("", "slide_dot"), nullptr) << "the slideshow while the list is hidden";
  // The toggle shows the list and a Back button and hides the slideshow; Back hides the list
  // again.
  h_.click(en(20));
  h_.frame();
  ASSERT_NE(button(en(73)), nullptr);
  ASSERT_NE(h_.find(en(112)), nullptr) << "the heading";
  EXPECT_EQ(h_.find(en(112))->text_colour, kWarning);
  EXPECT_NE(h_.find("\u2022 Shortcut could not be made"), nullptr);
  EXPECT_NE(h_.find("\u2022 Firewall rule skipped"), nullptr);
  EXPECT_EQ(h_.find("", "slide_dot"), nullptr);
  h_.click(en(73));
  h_.frame();
  EXPECT_EQ(h_.find("\u2022 Firewall rule skipped"), nullptr);
  h_.click(en(32));
  EXPECT_TRUE(h_.window().closed());
  EXPECT_TRUE(fakes_->scripts.empty()) << "no script after warnings";
}

// A warning built in a language without catalogue texts carries its English
// form: the list shows that one, and a warning without it as it is.
TEST_F(InstallPageTest, InALanguageWithoutTextsAWarningShowsItsEnglishForm) {
  // The first warning holds a localised text, 1 in its second field and an English form; the
  // second holds only its text.
  fakes_->outcome = [] {
    return RunResult(InstallerWarnings{
        {" setup.exe \u2022 : 3010", 1, "Could not run setup.exe \u2022 Error code: 3010"},
        {"Firewall rule skipped", 0}});
  };
  open({}, Language::CS);
  to_path_step();
  start_run();
  ASSERT_TRUE(frames_until([&] { return button(en(20)) != nullptr; }));
  h_.click(en(20));
  h_.frame();
  // The English form is listed instead of the localised text, and the plain warning as it is.
  EXPECT_NE(h_.find("\u2022 Could not run setup.exe \u2022 Error code: 3010"), nullptr);
  EXPECT_EQ(h_.find("\u2022  setup.exe \u2022 : 3010"), nullptr);
  EXPECT_NE(h_.find("\u2022 Firewall rule skipped"), nullptr);
  EXPECT_EQ(blank_widgets(), std::vector<std::string>{});
}

TEST_F(InstallPageTest, AFailureIsLoggedOnceRetriedAndExitStartsTheScript) {
  // Every run fails the same way, so Retry ends on the failure step again.
  fakes_->outcome = [] { return RunResult(fail(Error::Resource{"Could not find binary"})); };
  // Captures log lines from here on, so only lines of this test's runs are counted.
  LogCapture log;
  open();
  to_path_step();
  type_into_path("-typed");
  start_run();
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; }));
  h_.frame();
  EXPECT_NE(h_.find(en(124)), nullptr);
  // Exactly one error-level line for the failed run, under kInstallTarget.
  EXPECT_EQ(log.messages(kInstallTarget),
            std::vector<std::string>{"Installation error: Problem with resource: Could not find binary"});
  for (const LogEvent& e : log.events()) {
    if (e.target == kInstallTarget) {
      EXPECT_EQ(e.level, LogLevel::Error);
    }
  }
  // The page drops the failed run's promise once it has shown the failure.
  EXPECT_FALSE(head().promise) << "the failed run is dropped";
  EXPECT_NE(h_.find("\u274C"), nullptr);

  h_.click(en(125));
  ASSERT_TRUE(frames_until([&] { return fakes_->run_count() == 2; }));
  // The retry runs both products again, and the page's selection holds both.
  EXPECT_EQ(fakes_->runs[1].products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  EXPECT_EQ(body().products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; }));
  // The second failure adds a second line and still no script.
  EXPECT_EQ(log.messages(kInstallTarget).size(), 2u);
  EXPECT_TRUE(fakes_->scripts.empty());

  // The script call now fails, so Exit adds a third log line for it.
  fakes_->script_result = fail(Error::Resource{"no shell"});
  h_.click(en(32));
  EXPECT_TRUE(h_.window().closed());
  ASSERT_EQ(fakes_->scripts.size(), 1u);
  // The script gets the typed path the run used.
  EXPECT_EQ(fakes_->scripts[0], Path(install_dir() + "-typed")) << "for the typed path";
  const auto messages = log.messages(kInstallTarget);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], "Could not execute post uninstall Problem with resource: no shell");
}

// However the window ends on the failure step, the script that its "Exit"
// starts is started, once, for the chosen folder (the rollback took the copy;
// the script takes the emptied folder).
class InstallFailureEnd : public InstallPageTest, public ::testing::WithParamInterface<testing::WindowEndCase> {};

// Whichever way the window ends on the failure step, the script starts once, for install_dir.
TEST_P(InstallFailureEnd, StartsTheScriptOnce) {
  fakes_->outcome = [] { return RunResult(fail(Error::Resource{"Could not find binary"})); };
  open();
  to_path_step();
  start_run();
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; }));
  EXPECT_TRUE(fakes_->scripts.empty());
  // end_window ends the window as the case says; message 32 is the button its click case presses.
  const auto outcome = testing::end_window<InstallBody>(h_, GetParam().end, en(32));
  // The failure step has dropped its run: a lost window reports only itself, as before.
  EXPECT_EQ(outcome, GetParam().end == testing::WindowEnd::Lost ? std::optional<std::string>(testing::kLostWindowText)
                                                                 : std::nullopt);
  EXPECT_EQ(fakes_->scripts, std::vector<Path>{Path(install_dir())});
}

// Spaces are erased from each case's name so it can serve as the test name's suffix.
std::string end_name(const ::testing::TestParamInfo<testing::WindowEndCase>& end) {
  std::string name = end.param.name;
  std::erase(name, ' ');
  return name;
}

// One instance per entry of kWindowEnds.
INSTANTIATE_TEST_SUITE_P(Ends, InstallFailureEnd, ::testing::ValuesIn(testing::kWindowEnds), end_name);

// The window lost while the run goes on: the run ends without it, and the
// script starts when the run failed (its failure step's "Exit" would have
// started it), not when it succeeded.
TEST_F(InstallPageTest, AWindowLostDuringAFailingRunStartsTheScriptOnceTheRunHasEnded) {
  fakes_->outcome = [] { return RunResult(fail(Error::Resource{"Could not find binary"})); };
  // The lost window reports the run's failure text, since the run ended failing.
  EXPECT_EQ(lose_the_window_during_the_run(),
            std::optional<std::string>("Problem with resource: Could not find binary"));
  EXPECT_EQ(fakes_->scripts, std::vector<Path>{Path(install_dir())});
}

TEST_F(InstallPageTest, AWindowLostDuringASucceedingRunStartsNoScript) {
  // A run that succeeded leaves nothing to report.
  EXPECT_EQ(lose_the_window_during_the_run(), std::nullopt);
  EXPECT_TRUE(fakes_->scripts.empty());
}

TEST_F(InstallPageTest, ARunThatThrowsOrNeverRunsEndsInTheFailureStep) {
  // The outcome throws on the worker; the page sees the task fail and logs it as a join error.
  fakes_->outcome = []() -> RunResult { throw std::runtime_error("disk on fire"); };
  LogCapture log;
  open();
  to_path_step();
  start_run();
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; }));
  EXPECT_EQ(log.messages(kInstallTarget),
            std::vector<std::string>{"Installation error: Async Join Error: task failed: disk on fire"});

  // A run whose task is dropped unrun never sends: it ends as a join error too.
  runtime_->shutdown();
  // After shutdown the retried task never runs, so run_count stays 1 and the log gets the "ended
  // without a result" line.
  h_.click(en(125));
  ASSERT_TRUE(frames_until([&] { return log.messages(kInstallTarget).size() == 2; }));
  EXPECT_EQ(log.messages(kInstallTarget)[1], "Installation error: Async Join Error: task ended without a result");
  EXPECT_EQ(fakes_->run_count(), 1u);
  ASSERT_TRUE(frames_until([&] { return button(en(125)) != nullptr; }));
  // On the failure step a close request closes the window, unlike while a run goes on.
  h_.close_request();
  EXPECT_TRUE(h_.window().closed());
}

}  // namespace
}  // namespace installer::gui
