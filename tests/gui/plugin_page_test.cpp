// The plug-in page on a headless window: the region and licence steps, the
// product cards with their running programs, the refresh of the list, the
// install button and the run's outcome. The engine is a stand-in the test
// drives (refreshes arrive when the test sends them, runs end when it says);
// one test uses the release's calls with a real program holding a binary.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "gui/plugin.hpp"
#include "gui/plugin_controls.hpp"
#include "gui_harness.hpp"
#include "pages.hpp"
#include "platform/registry.hpp"
#include "registry_values.hpp"
#include "runtime.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// Expected text colours for error, warning and success lines; tests compare a recorded widget's
// text_colour against them.
constexpr Rgba kError{216, 41, 47, 255};
constexpr Rgba kWarning{241, 196, 0, 255};
constexpr Rgba kSuccess{112, 198, 71, 255};
// Card title of the default region list; to_product_list clicks it to choose the region on the
// first step.
constexpr const char* kRegionTitle = "QD Germany";

// The engine as the page sees it, driven by the test: running processes by
// directory, refreshes held until the test delivers them, runs that end with
// the result the test gives (or hold until it does).
struct FakeEngine {
  // One recorded call of the install service, keeping the arguments the page passed so a test can
  // check them after the run.
  struct Run {
    Path log_file;
    std::optional<Installable> selected;
    Language language;
  };

  // Guards every field below, because the install service runs on a worker thread while the test
  // thread reads runs and sets processes.
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> processes;  // by install_location
  // Refresh requests the page made that the test has not yet answered, oldest first; each keeps
  // the sender to answer on and the list to fill.
  std::deque<std::pair<Sender<InstallableList>, InstallableList>> refreshes;
  // Counts calls of locking_processes, so a test can see that the Install click checked exactly
  // once.
  int lock_checks = 0;
  std::vector<Run> runs;
  // Shared by every run: install blocks in get() until the fixture sets the promise behind this
  // future.
  std::shared_future<RunResult> outcome;

  // Copies the names under the lock; an unknown directory gives an empty list and adds no key to
  // the map.
  std::vector<std::string> processes_in(const std::string& dir) {
    std::lock_guard lock(mutex);
    auto found = processes.find(dir);
    return found == processes.end() ? std::vector<std::string>{} : found->second;
  }
  void set_processes(const std::string& dir, std::vector<std::string> names) {
    std::lock_guard lock(mutex);
    processes[dir] = std::move(names);
  }
  std::size_t pending_refreshes() {
    std::lock_guard lock(mutex);
    return refreshes.size();
  }
  // Lists the processes now and sends the oldest pending refresh.
  void deliver_refresh() {
    std::pair<Sender<InstallableList>, InstallableList> refresh;
    {
      std::lock_guard lock(mutex);
      // ASSERT in a void function only returns from it, so an empty queue fails the test and sends
      // nothing.
      ASSERT_FALSE(refreshes.empty());
      refresh = std::move(refreshes.front());
      refreshes.pop_front();
    }
    // Processes are read at delivery, not at request, so set_processes between the two decides
    // what the page receives.
    for (Installable& entry : refresh.second) entry.running_processes = processes_in(entry.install_location);
    refresh.first.send(std::move(refresh.second));
  }
  std::size_t run_count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }
};

// Wires each PluginServices call to the engine; every lambda holds its own copy of the shared_ptr,
// so the engine lives as long as any page or worker holding the services.
PluginServices fake_services(const std::shared_ptr<FakeEngine>& engine) {
  PluginServices services;
  // Answers at once from the engine's current table, unlike the refresh below.
  services.running_products = [engine](InstallableList list) {
    for (Installable& entry : list) entry.running_processes = engine->processes_in(entry.install_location);
    return list;
  };
  // Never answers by itself: the request waits in the queue until deliver_refresh, so a test
  // controls both the timing and the processes the reply carries.
  services.refresh_running_products = [engine](Sender<InstallableList> sender, InstallableList list) {
    std::lock_guard lock(engine->mutex);
    engine->refreshes.emplace_back(std::move(sender), std::move(list));
  };
  // The product span is ignored; only the directory selects the names, and the counter records
  // that the check ran.
  services.locking_processes = [engine](std::span<const Product>, const std::string& dir)
      -> Result<std::vector<std::string>> {
    {
      std::lock_guard lock(engine->mutex);
      ++engine->lock_checks;
    }
    return engine->processes_in(dir);
  };
  // Records the arguments, copies the shared outcome under the lock and waits on it outside the
  // lock, so the test can still read runs while this call hangs.
  services.install = [engine](Path log_file, std::optional<Installable> selected, Language language) {
    std::shared_future<RunResult> outcome;
    {
      std::lock_guard lock(engine->mutex);
      engine->runs.push_back({std::move(log_file), std::move(selected), language});
      outcome = engine->outcome;
    }
    return outcome.get();
  };
  return services;
}

// Builds a one-product entry; by default a missing plug-in for version 2026.1 with no running
// processes.
Installable product(std::string name, std::string dir, PluginStatus status = PluginStatus::Missing,
                    std::uint32_t major = 2026, std::uint32_t minor = 1) {
  Installable p;
  p.name = std::move(name);
  p.install_location = std::move(dir);
  p.products = {Product::QDOrbika};
  p.product = Product::QDOrbika;
  p.major = major;
  p.minor = minor;
  p.plugin_state = status;
  return p;
}

// Wraps the entries in a page record with a fixed log file and directory; the success test expects
// the run to receive this log file.
PluginPage record_of(InstallableList installables) {
  PluginPage record;
  record.installables = std::move(installables);
  record.log_file = "/logs/plugin-run.log";
  record.dir = "C:\\given\\dir";
  return record;
}

// Searches only recorded buttons, so a card or a text line with the same words cannot match.
const WidgetRecord* button_of(const Harness& h, std::string_view text) { return h.find(text, "button"); }

// Texts of all recorded buttons in recording order, used to assert the exact buttons a step shows.
std::vector<std::string> button_texts(const Harness& h) {
  std::vector<std::string> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "button") out.push_back(w.text);
  }
  return out;
}

// True when inner lies wholly within outer, edges included; used to tell the dark block's own
// lines from texts elsewhere.
bool inside(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

class PluginPageTest : public ::testing::Test {
 protected:
  // Builds a one-worker runtime and enters it for the whole test, then points the engine at the
  // held promise so every install blocks until release is called.
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
    engine_->outcome = held_.get_future().share();
  }
  void TearDown() override {
    // Unblocks any install still waiting on the promise before shutdown; otherwise its worker
    // would stay blocked.
    release(RunResult{InstallerWarnings{}});
    enter_.reset();
    runtime_->shutdown();
  }

  // Ends every run started so far and later with this result.
  void release(RunResult result) {
    // A promise can be set only once and a second set_value throws, so later calls, including the
    // one in TearDown, do nothing.
    if (!released_) held_.set_value(std::move(result));
    released_ = true;
  }

  // Builds the page on the fake services with the given region rows and runs two frames before any
  // lookup.
  void open(InstallableList installables, std::span<const EulaEntry> regions = EULA_ENTRIES) {
    Page<PluginBody> page = plugin_page(record_of(std::move(installables)), "/logs/shown.log", fake_services(engine_));
    page.body.regions = regions;
    h.open(std::move(page));
    h.frame();
    h.frame();
  }

  PluginBody& body() { return h.page<PluginBody>().body; }
  PageHead& head() { return h.page<PluginBody>().head; }

  // Frames until the condition holds (the run ends on a worker).
  template <class F>
  bool frames_until(F done) {
    // A twenty-second limit keeps a run that never ends from hanging the test; false lets the
    // caller's ASSERT report the timeout.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      h.frame();
      // The short sleep gives the worker time between frames instead of spinning.
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Region, licence: lands on the product list.
  void to_product_list() {
    // The frames between the clicks let each step's view take over before the next click.
    h.click(kRegionTitle);
    h.click("Continue");
    h.frame();
    h.click("Accept");
    h.frame();
    h.frame();
    ASSERT_NE(h.find("Please select a product to install the plugin:"), nullptr);
  }

  // Created with the fixture so SetUp can hand it the held outcome before any page opens.
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::promise<RunResult> held_;
  bool released_ = false;
  Harness h;
  std::unique_ptr<Runtime> runtime_;
  // Optional so TearDown can leave the runtime before shutting it down.
  std::optional<Runtime::EnterGuard> enter_;
};

// With an empty list the region and licence steps are not shown: two warning lines, the first
// above the second, and Exit as the only button, which closes the window.
TEST_F(PluginPageTest, WithoutProductsOnlyTheNoteAndExit) {
  open({});
  const WidgetRecord* first = h.find("The installer could not find any product for the plugin.");
  const WidgetRecord* second = h.find("Please install at least one of the following:");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->text_colour, kWarning);
  EXPECT_EQ(second->text_colour, kWarning);
  EXPECT_LT(first->rect.y1, second->rect.y1);
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

// The region card starts unchosen every time its step appears, and Continue stays disabled until a
// card is chosen.
TEST_F(PluginPageTest, TheRegionMustBeChosenEachTimeTheStepShows) {
  open({product("QD Orbika 2026.1", "/p/orbika")});
  ASSERT_NE(h.find("Please choose your region:"), nullptr);
  const WidgetRecord* card = h.find(kRegionTitle, "two_line_card_button");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->selected);
  ASSERT_NE(button_of(h, "Continue"), nullptr);
  EXPECT_FALSE(button_of(h, "Continue")->enabled);
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Continue"}) << "no Back on the first step";

  h.click("Continue");
  EXPECT_NE(h.find("Please choose your region:"), nullptr) << "a disabled Continue does nothing";

  // A second click keeps the card chosen.
  for (int click = 0; click < 2; ++click) {
    h.click(kRegionTitle);
    h.frame();
    EXPECT_TRUE(h.find(kRegionTitle, "two_line_card_button")->selected);
    EXPECT_TRUE(button_of(h, "Continue")->enabled);
  }
  h.click("Continue");
  h.frame();
  ASSERT_NE(h.find("Please read the license agreement carefully:"), nullptr);
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Accept", "Back"}));

  // Back from the licence clears the choice, so the first step again needs a click before Continue
  // works.
  h.click("Back");
  h.frame();
  ASSERT_NE(h.find(kRegionTitle, "two_line_card_button"), nullptr);
  EXPECT_FALSE(h.find(kRegionTitle, "two_line_card_button")->selected) << "chosen again after Back";
  EXPECT_FALSE(button_of(h, "Continue")->enabled);
}

TEST_F(PluginPageTest, TheChosenOfTwoRegionsBecomesTheLicenceShown) {
  // The second row's title message, 4, is what its card shows and what head().eula.title holds
  // once Continue is clicked.
  const EulaEntry rows[] = {{"y", &eula_texts, 115, 72}, {"z", &eula_texts, 4, 19}};
  open({product("QD Orbika 2026.1", "/p/orbika")}, rows);
  const std::string second(message_text(4, Language::EN));
  ASSERT_NE(h.find(second, "two_line_card_button"), nullptr);
  EXPECT_FALSE(button_of(h, "Continue")->enabled);
  h.click(second);
  h.frame();
  EXPECT_TRUE(h.find(second, "two_line_card_button")->selected);
  // Choosing one card unchooses the other, so at most one region is chosen.
  EXPECT_FALSE(h.find(kRegionTitle, "two_line_card_button")->selected);
  EXPECT_TRUE(button_of(h, "Continue")->enabled);
  h.click("Continue");
  h.frame();
  EXPECT_EQ(head().eula.key, "z");
  EXPECT_EQ(head().eula.title, 4u);
  EXPECT_NE(button_of(h, "Accept"), nullptr);
}

// Each plug-in status gives the action button its own label: Missing installs, Outdated names the
// service pack, Installed reinstalls.
TEST_F(PluginPageTest, TheInstallButtonNamesWhatTheRunWillDo) {
  struct Case {
    PluginStatus status;
    std::string label;
  };
  const Case cases[] = {
      {PluginStatus::Missing, "Install"},
      {PluginStatus::Outdated, "Install service pack: 2026.1.0"},
      {PluginStatus::Installed, "Reinstall"},
  };
  InstallableList list;
  for (const Case& c : cases) {
    // Titles and directories embed the label, so each case finds its own card and can check the
    // chosen directory.
    list.push_back(product("Product " + c.label, "/p/" + c.label, c.status));
  }
  open(list);
  to_product_list();
  // Before any choice the button shows the plain Install label and is disabled.
  const WidgetRecord* install = button_of(h, "Install");
  ASSERT_NE(install, nullptr);
  EXPECT_FALSE(install->enabled) << "nothing chosen";

  // Clicking another card moves the choice to it; the button's label follows the chosen entry's
  // status and keeps the primary fill.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    h.click("Product " + c.label);
    h.frame();
    const WidgetRecord* shown = button_of(h, c.label);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->enabled);
    EXPECT_EQ(shown->fill, kPrimaryFill) << "primary";
    ASSERT_TRUE(body().selected);
    EXPECT_EQ(body().selected->install_location, "/p/" + c.label);
    EXPECT_TRUE(h.find("Product " + c.label, "two_line_card_button")->selected);
  }
  // The chosen card again: no choice, the button disabled.
  h.click("Product Reinstall");
  h.frame();
  EXPECT_FALSE(body().selected);
  EXPECT_FALSE(button_of(h, "Install")->enabled);
  // Disabled or not, Install and Back are the only buttons on the list step.
  EXPECT_EQ(button_texts(h), (std::vector<std::string>{"Install", "Back"}));
  h.click("Back");
  h.frame();
  EXPECT_NE(button_of(h, "Accept"), nullptr) << "Back leads to the licence";
}

TEST_F(PluginPageTest, CardsShowTheDirectoryThePluginStateAndTheProgramsToClose) {
  // The installed version line joins plugin_version and plugin_patch: 2024.1 with patch 3 shows as
  // 2024.1.3.
  Installable outdated = product("QD Orbika 2024.1", "/p/outdated", PluginStatus::Outdated, 2024, 1);
  outdated.plugin_version = "2024.1";
  outdated.plugin_patch = 3;
  Installable busy = product("QD Calipra 2026.1", "/p/busy", PluginStatus::Installed);
  // Set before open, so the immediate running_products call already fills them and the busy entry
  // shows as a block without any refresh.
  engine_->set_processes("/p/busy", {"proc.exe", "other.exe"});
  open({outdated, busy, product("QD Tessor 2026.1", "/p/missing")});
  to_product_list();

  const WidgetRecord* status = h.find("Outdated - Installed version: 2024.1.3");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text_colour, kWarning);
  EXPECT_EQ(h.find("/p/outdated")->text_colour, (Rgba{160, 160, 160, 255}));
  EXPECT_NE(h.find("QD Orbika 2024.1", "two_line_card_button"), nullptr);

  // The busy product: no card, its lines on the dark block, in this order.
  EXPECT_EQ(h.find("QD Calipra 2026.1", "two_line_card_button"), nullptr);
  // Takes the last recorded product_block; only the busy entry should produce one.
  const WidgetRecord* block = nullptr;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "product_block") block = &w;
  }
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->fill, (Rgba{57, 57, 58, 255}));
  const std::vector<std::pair<std::string, Rgba>> lines = {
      {"QD Calipra 2026.1", {133, 133, 133, 255}},
      {"/p/busy", {133, 133, 133, 255}},
      {"Installed", kWarning},
      {"Please close the following processes and try again:", kError},
      {" \u2022 proc.exe", kError},
      {" \u2022 other.exe", kError},
  };
  // Each line must lie lower than the one before, which checks the listed order; 0 is above any
  // laid-out line.
  float last = 0;
  for (const auto& [text, colour] : lines) {
    SCOPED_TRACE(text);
    const WidgetRecord* line = nullptr;
    for (const WidgetRecord& w : h.recorder().widgets()) {
      // Only text widgets inside the block count, since the same name and directory might be
      // recorded elsewhere.
      if (w.text == text && w.kind == "text" && inside(w.rect, block->rect)) line = &w;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text_colour, colour);
    EXPECT_GT(line->rect.y0, last);
    last = line->rect.y0;
  }
  // A missing plug-in: the directory only.
  EXPECT_NE(h.find("/p/missing"), nullptr);

  // Clicks on the block choose nothing.
  h.click_at(block->rect.centre());
  h.frame();
  // The block is not a card, so a click on its centre leaves the choice empty.
  EXPECT_FALSE(body().selected);
  EXPECT_FALSE(button_of(h, "Install")->enabled);
}

TEST_F(PluginPageTest, OneRefreshAtATimeAndItsProgramsBlockTheChoice) {
  open({product("QD Orbika 2026.1", "/p/a"), product("QD Calipra 2026.1", "/p/b")});
  to_product_list();
  // Entering the list starts exactly one refresh request, and further frames add none while it is
  // unanswered.
  EXPECT_EQ(engine_->pending_refreshes(), 1u);
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_EQ(engine_->pending_refreshes(), 1u) << "no second refresh before the first delivered";

  h.click("QD Orbika 2026.1");
  h.frame();
  ASSERT_TRUE(body().selected);

  // Its program starts: the next refresh clears the choice.
  engine_->set_processes("/p/a", {"qdorbika.exe"});
  engine_->deliver_refresh();
  h.frame();
  h.frame();
  // A delivered list with programs in the chosen entry's directory clears the choice and disables
  // Install.
  EXPECT_FALSE(body().selected);
  EXPECT_FALSE(button_of(h, "Install")->enabled);
  EXPECT_NE(h.find(" \u2022 qdorbika.exe"), nullptr);
  // Handling a delivery starts the next request, so one request is always in flight while the list
  // shows.
  EXPECT_EQ(engine_->pending_refreshes(), 1u) << "the next refresh started";

  // It ends: the refresh after that makes the card choosable again.
  engine_->set_processes("/p/a", {});
  engine_->deliver_refresh();
  h.frame();
  h.frame();
  EXPECT_EQ(h.find(" \u2022 qdorbika.exe"), nullptr);
  ASSERT_NE(h.find("QD Orbika 2026.1", "two_line_card_button"), nullptr);
  EXPECT_EQ(engine_->pending_refreshes(), 1u);

  // Leaving the list: a refresh that arrives later is lost without effect.
  h.click("Back");
  h.frame();
  engine_->set_processes("/p/a", {"late.exe"});
  engine_->deliver_refresh();
  h.frame();
  // The late list is dropped: the stored entry keeps the empty process list of the previous
  // delivery, and no new request starts.
  EXPECT_TRUE(body().installables[0].running_processes.empty());
  EXPECT_EQ(engine_->pending_refreshes(), 0u);
}

TEST_F(PluginPageTest, ARefreshMatchesEntriesByVersionAndDirectory) {
  // One version in two folders; a program holds the second's binary.
  open({product("QD Orbika 2026.1", "/p/first"), product("QD Orbika 2026.1", "/p/second")});
  to_product_list();
  engine_->set_processes("/p/second", {"qdorbika.exe"});
  engine_->deliver_refresh();
  h.frame();
  h.frame();
  // Both entries share a name and version, so only the directory tells them apart; the processes
  // land on the second alone.
  ASSERT_EQ(body().installables.size(), 2u);
  EXPECT_TRUE(body().installables[0].running_processes.empty());
  EXPECT_EQ(body().installables[1].running_processes, std::vector<std::string>{"qdorbika.exe"});
  EXPECT_NE(h.find("/p/first", "text"), nullptr);
  const WidgetRecord* card = h.find("QD Orbika 2026.1", "two_line_card_button");
  ASSERT_NE(card, nullptr) << "the first stays choosable";
  // The choosable card is laid out above the busy block's process line.
  EXPECT_LT(card->rect.y0, h.find(" \u2022 qdorbika.exe")->rect.y0);

  // The first chosen; the second's program does not clear that choice.
  h.click("QD Orbika 2026.1");
  h.frame();
  ASSERT_TRUE(body().selected);
  // A further delivery with the same processes keeps the first entry chosen.
  engine_->deliver_refresh();
  h.frame();
  ASSERT_TRUE(body().selected);
  EXPECT_EQ(body().selected->install_location, "/p/first");
}

TEST_F(PluginPageTest, AProgramStartedBeforeTheInstallClickRebuildsTheListAndStartsNoRun) {
  open({product("QD Orbika 2026.1", "/p/a")});
  to_product_list();
  h.click("QD Orbika 2026.1");
  h.frame();
  engine_->set_processes("/p/a", {"qdorbika.exe"});
  // Processes are set without any refresh, so only the check made on the Install click can find
  // them.
  const int checks = engine_->lock_checks;
  h.click("Install");
  for (int i = 0; i < 3; ++i) h.frame();
  // The click runs exactly one lock check, and its result rebuilds the list instead of starting
  // install.
  EXPECT_EQ(engine_->lock_checks, checks + 1);
  EXPECT_EQ(engine_->run_count(), 0u);
  // No promise in the head means no run was started.
  EXPECT_FALSE(head().promise);
  EXPECT_FALSE(body().selected);
  EXPECT_NE(h.find("Please close the following processes and try again:"), nullptr);
  EXPECT_NE(h.find(" \u2022 qdorbika.exe"), nullptr);
  EXPECT_FALSE(button_of(h, "Install")->enabled);
}

TEST_F(PluginPageTest, ASuccessfulRunAsksForAttentionUntilExit) {
  Installable chosen = product("QD Orbika 2026.1", "/p/a", PluginStatus::Outdated);
  open({chosen});
  to_product_list();
  h.click("QD Orbika 2026.1");
  h.frame();
  h.click("Install service pack: 2026.1.0");
  // install runs on the worker and blocks on the held outcome; waits until it has recorded its
  // arguments.
  ASSERT_TRUE(frames_until([&] { return engine_->run_count() == 1; }));

  // Held: the note, the bar, and the window does not close.
  h.frame();
  EXPECT_NE(h.find("The installation process might take some minutes. Please do not close the window."), nullptr);
  bool bar = false;
  for (const WidgetRecord& w : h.recorder().widgets()) bar |= w.kind == "busy_bar";
  EXPECT_TRUE(bar);
  // While the run is held the page shows no buttons and ignores a close request.
  EXPECT_TRUE(button_texts(h).empty());
  h.close_request();
  EXPECT_FALSE(h.window().closed());

  // Setting the promise unblocks install; the page picks up the result on a later frame.
  release(RunResult{InstallerWarnings{}});
  ASSERT_TRUE(frames_until([&] { return h.find("The installation was completed successfully.") != nullptr; }));
  EXPECT_EQ(h.find("The installation was completed successfully.")->text_colour, kSuccess);
  // Attention is requested on each frame after success, so two frames add two.
  const int attention = h.window().commands().attention;
  h.frame();
  h.frame();
  EXPECT_EQ(h.window().commands().attention, attention + 2) << "on every frame";
  EXPECT_EQ(button_texts(h), std::vector<std::string>{"Exit"});

  ASSERT_EQ(engine_->run_count(), 1u);
  const FakeEngine::Run& run = engine_->runs[0];
  EXPECT_EQ(run.log_file, Path("/logs/plugin-run.log"));
  EXPECT_EQ(run.language, Language::EN);
  // The run must receive the chosen entry exactly as built, with an empty process list.
  chosen.running_processes = {};
  EXPECT_EQ(run.selected, std::optional<Installable>(chosen));
  h.click("Exit");
  EXPECT_TRUE(h.window().closed());
}

TEST_F(PluginPageTest, AFailedRunShowsTheFailureViewWithoutRetry) {
  struct Case {
    const char* name;
    std::function<RunResult()> outcome;
    std::string line;
    std::string logged;
  };
  // Two failure paths: install returns an error result, or it throws; the thrown message appears
  // prefixed with task failed, and the log line adds the join-error wording.
  const Case cases[] = {
      {"error", [] { return RunResult(fail(Error::ConfigurationError{"No selected product"})); },
       "\u2022 No selected product", "Wrong configuration encountered: No selected product"},
      {"exception", []() -> RunResult { throw std::runtime_error("boom"); }, "\u2022 task failed: boom",
       "Async Join Error: task failed: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness and engine for each case, because the failure view offers only Exit; this
    // page's install ignores the fixture's held promise.
    Harness harness;
    auto engine = std::make_shared<FakeEngine>();
    PluginServices services = fake_services(engine);
    // Replaces install so the case's outcome is returned or thrown at once on the worker.
    services.install = [outcome = c.outcome](Path, std::optional<Installable>, Language) { return outcome(); };
    Page<PluginBody> page = plugin_page(record_of({product("QD Orbika 2026.1", "/p/a")}), {}, services);
    // Capturing starts before the page opens, so every event of the run is collected.
    LogCapture log;
    harness.open(std::move(page));
    harness.frame();
    harness.frame();
    harness.click(kRegionTitle);
    harness.click("Continue");
    harness.frame();
    harness.click("Accept");
    harness.frame();
    harness.frame();
    harness.click("QD Orbika 2026.1");
    harness.frame();
    harness.click("Install");
    // The same bounded wait as frames_until, run against this case's own harness.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (harness.find("An error occurred during the process") == nullptr &&
           std::chrono::steady_clock::now() < end) {
      harness.frame();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(harness.find("An error occurred during the process"), nullptr);
    ASSERT_NE(harness.find(c.line), nullptr);
    std::vector<std::string> buttons;
    for (const WidgetRecord& w : harness.recorder().widgets()) {
      if (w.kind == "button") buttons.push_back(w.text);
    }
    EXPECT_EQ(buttons, std::vector<std::string>{"Exit"});
    std::vector<LogEvent> events;
    // Only events with the page's target count; each failed run logs exactly one error.
    for (const LogEvent& e : log.events()) {
      if (e.target == kPluginPageTarget) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Plugin install error: " + c.logged);
    EXPECT_EQ(events[0].level, LogLevel::Error);
    // The promise is cleared once the failure is shown.
    EXPECT_FALSE(harness.page<PluginBody>().head.promise);
    harness.click("Exit");
    EXPECT_TRUE(harness.window().closed());
  }
}

// The page built from the command line on a machine with one family product:
// English whatever --language says, the --dir text kept.
TEST(PluginPageRecord, EnglishWhateverTheCommandLineSays) {
  // Gives the test a fresh machine root and a scratch folder for the log.
  installer::testing::FreshMachineRoot machine;
  const fs::path dir = machine.root() / "Program Files" / "Quindle" / "QD Orbika 2026.1";
  fs::create_directories(dir);
  std::ofstream(dir / "qdorbika.exe") << "program";
  namespace reg = platform::registry;
  // An uninstall entry with publisher, version, location and name makes the folder the one
  // installable product plugin_page_new finds.
  auto entry = reg::create_key(reg::Hive::LocalMachine,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QD Orbika 2026.1",
                               reg::kKeyAllAccess);
  ASSERT_TRUE(entry);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Publisher", "Quindle"}, {"DisplayVersion", "2026.1"}, {"InstallLocation", dir.string()},
           {"DisplayName", "QD Orbika 2026.1"}}) {
    ASSERT_TRUE(reg::set_value(entry->key, name, reg::ValueType::Sz, sz_bytes(value)));
  }
  InstallerArgs args;
  // Japanese is asked for, yet the page head below must be English.
  args.language = Language::JA;
  args.log_file = machine.scratch() / "run.log";
  // The directory given here must reach body.dir as the same text.
  const PluginPage record = plugin_page_new(args, Path("D:\\target"));
  ASSERT_EQ(record.installables.size(), 1u);
  Page<PluginBody> page = plugin_page(record, args.log_file, {});
  EXPECT_EQ(page.head.language, Language::EN);
  EXPECT_EQ(page.body.dir, std::optional<std::string>("D:\\target"));
  EXPECT_EQ(page.body.run_log_file, args.log_file);
  Harness h;
  h.open(std::move(page));
  h.frame();
  h.frame();
  EXPECT_NE(h.find("Please choose your region:"), nullptr);
  EXPECT_NE(h.find(kRegionTitle), nullptr);
  EXPECT_NE(h.find("Continue", "button"), nullptr);
}

// The release's calls: a program that starts from the second folder's binary
// while the list shows reaches the second card only, through a refresh.
TEST_F(PluginPageTest, TheReleaseCallsFindTheProgramHoldingABinary) {
  installer::testing::FreshMachineRoot machine;
  const fs::path first = machine.root() / "Program Files" / "Quindle" / "first";
  const fs::path second = machine.root() / "Program Files" / "Quindle" / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // Only the first folder gets a file written here.
  std::ofstream(first / "qdorbika.exe") << "program";

  Page<PluginBody> page = plugin_page(
      record_of({product("QD Orbika 2026.1", first.string()), product("QD Orbika 2026.1", second.string())}), {},
      release_plugin_services());
  h.open(std::move(page));
  h.frame();
  h.frame();
  to_product_list();
  // No program is listed before the holder starts.
  EXPECT_EQ(h.find(" \u2022 qdorbika.exe"), nullptr);

  installer::testing::HolderProcesses holders;
  // A zero from start fails the test before any waiting.
  ASSERT_NE(holders.start(second / "qdorbika.exe", ""), 0u);
  // The holder can appear only through a later refresh, so frames run until its line shows or the
  // limit passes.
  ASSERT_TRUE(frames_until([&] { return h.find(" \u2022 qdorbika.exe") != nullptr; }));
  ASSERT_EQ(body().installables.size(), 2u);
  EXPECT_TRUE(body().installables[0].running_processes.empty());
  EXPECT_EQ(body().installables[1].running_processes, std::vector<std::string>{"qdorbika.exe"});
  const WidgetRecord* card = h.find("QD Orbika 2026.1", "two_line_card_button");
  ASSERT_NE(card, nullptr) << "the first stays choosable";
  EXPECT_LT(card->rect.y0, h.find(" \u2022 qdorbika.exe")->rect.y0);
  h.click("QD Orbika 2026.1");
  h.frame();
  ASSERT_TRUE(body().selected);
  EXPECT_EQ(body().selected->install_location, first.string());
}

}  // namespace
}  // namespace installer::gui
