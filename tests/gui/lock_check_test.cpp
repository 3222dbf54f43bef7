// The lock check over real holder processes, the forced close with the
// stand-in taskkill, and the close-applications dialog on a headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gui/lock_check.hpp"
#include "gui/uninstall.hpp"
#include "pages.hpp"
#include "gui_harness.hpp"
#include "platform/faults.hpp"
#include "platform/pause.hpp"
#include "platform/system_programs.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::testing::HolderProcesses;
using installer::testing::process_running;
using testing::Harness;

// The tests compare exact RGBA values: the holder lines and their heading must use kError, and the
// manual-close note must use kWarning. Any change to the dialog's colours must be copied here.
constexpr Rgba kError{216, 41, 47, 255};
constexpr Rgba kWarning{241, 196, 0, 255};
// The tests find widgets by these exact English strings. show() defaults to Language::EN, so they
// match only the English dialog. The explorer note is added in parentheses after the file
// manager's name on its list line.
const std::string kExplorerNote = "deselect all files related to the application in all Windows File Explorer instances";
const std::string kSwitch = "Try to automatically close the applications";
const std::string kCloseManually = "Could not close the applications. Please try to close them manually";

// Only the install folder and the relative file names are set; every other field keeps
// InstallConfig's defaults.
InstallConfig config_in(const fs::path& dir, std::vector<std::string> files) {
  InstallConfig config;
  config.install_dir = dir;
  config.files = std::move(files);
  return config;
}

// Keeps, in capture order, only the events logged under kLockCheckTarget at exactly the given
// level. Counts such as "one warning" therefore ignore lines logged by other components.
std::vector<LogEvent> events(const LogCapture& log, LogLevel level) {
  std::vector<LogEvent> out;
  for (const LogEvent& e : log.events()) {
    if (e.target == kLockCheckTarget && e.level == level) out.push_back(e);
  }
  return out;
}

TEST(LockFiles, WhatTheCheckCovers) {
  const fs::path i = "/i";
  // The installed record has three files under /i, one resource under /r and one archive under /a.
  // "readme.txt", "manual.pdf" and "x.bin" appear in neither expected list, so the check skips
  // those names.
  InstallConfig installed = config_in(i, {"qds_core.dll", "readme.txt", "bin/qdpv.exe"});
  installed.resources.push_back(Resource{});
  installed.resources.back().target_dir = "/r";
  installed.resources.back().files = {"qdpv.exe", "manual.pdf"};
  installed.archives.push_back(Archive{});
  installed.archives.back().target_dir = "/a";
  installed.archives.back().content = {"qds_core.dll", "x.bin"};
  // next reaches "/i/qds_core.dll" through its resource, which is also an installed file. In the
  // second case that path is listed once, so duplicates across both configurations collapse to one
  // entry.
  InstallConfig next = config_in("/n", {"qds_core.dll"});
  next.resources.push_back(Resource{});
  next.resources.back().target_dir = "/i";
  next.resources.back().files = {"qds_core.dll"};  // the same path as an installed file

  struct Case {
    const char* what;
    const InstallConfig* next;
    std::vector<fs::path> files;
  };
  // With a null next, the paths come in collection order (files, then resources, then archives)
  // and no record file is added. With a next, all paths are sorted by component, each is listed
  // once, and "/i/install_config.json" is appended after the sorted paths.
  const Case cases[] = {
      {"without a new configuration: collection order, no record",
       nullptr,
       {"/i/qds_core.dll", "/i/bin/qdpv.exe", "/r/qdpv.exe", "/a/qds_core.dll"}},
      {"with one: sorted by components, once each, the installed record last",
       &next,
       {"/a/qds_core.dll", "/i/bin/qdpv.exe", "/i/qds_core.dll", "/n/qds_core.dll", "/r/qdpv.exe",
        "/i/install_config.json"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installation_lock_files(installed, c.next), c.files) << c.what;
  }
}

class LockCheckTest : public ::testing::Test {
 protected:
  // Fault state is cleared before and after each test, so a fault armed by one test cannot reach
  // the next. Every test starts from a fresh machine root with the system programs provisioned and
  // three files written under scratch/inst.
  void SetUp() override {
    platform::faults::clear();
    // The test stops here if provisioning fails, so no holder is ever started on a root without
    // the system programs.
    ASSERT_TRUE(platform::provision_system_programs(machine.root()));
    fs::create_directories(install());
    // Each file's content is its own name. Only the files' existence matters to the holders and to
    // the check.
    for (const char* f : {"qds_core.dll", "qdpv.exe", "readme.txt"}) std::ofstream(install() / f) << f;
    config = config_in(install(), {"qds_core.dll", "qdpv.exe", "readme.txt"});
  }
  void TearDown() override { platform::faults::clear(); }

  fs::path install() const { return machine.scratch() / "inst"; }
  // The script path is relative to the program's folder. For example, hold("a", "A.exe",
  // "qds_core.dll") runs scratch/a/A.exe, which holds scratch/inst/qds_core.dll. The result is the
  // process id; tests assert it is not 0 before relying on the holder.
  std::uint32_t hold(const std::string& folder, const std::string& program, const std::string& file) {
    return holders.start(machine.scratch() / folder / program, "hold ../inst/" + file + "\n");
  }

  // Draws the dialog for a check and returns the harness after two frames.
  void show(Harness& h, LockCheck lock, Language language = Language::EN) {
    Page<LockCheck> page;
    page.head.language = language;
    page.body = std::move(lock);
    // The view draws only the dialog, in the head's language, and hands back an empty ViewSlot.
    page.current_view = make_view<LockCheck>([](LockCheck& body, PageHead& head, Region& region) {
      close_applications_dialog(region, body, head.language, false);
      return ViewSlot<LockCheck>{};
    });
    h.open(std::move(page));
    // Two frames are drawn before any lookup; the callers then find widgets by their text.
    h.frame();
    h.frame();
  }

  // Members are destroyed in reverse order of declaration, so holders goes before machine.
  installer::testing::FreshMachineRoot machine;
  HolderProcesses holders;
  InstallConfig config;
};

TEST_F(LockCheckTest, HoldersAreListedOnceInByteOrderAndTheFileManagerHidesTheSwitch) {
  // Both file-manager names must set explorer_found. The loop runs the whole scenario once for
  // each name.
  for (const std::string manager : {"explorer.exe", "Windows Explorer"}) {
    SCOPED_TRACE(manager);
    // Two holders share the program name "b.exe" from different folders, yet the expected list has
    // it once. Each name is listed a single time.
    HolderProcesses local;
    ASSERT_NE(local.start(machine.scratch() / "b1" / "b.exe", "hold ../inst/qds_core.dll\n"), 0u);
    ASSERT_NE(local.start(machine.scratch() / "b2" / "b.exe", "hold ../inst/qdpv.exe\n"), 0u);
    ASSERT_NE(local.start(machine.scratch() / "a" / "A.exe", "hold ../inst/qds_core.dll\n"), 0u);
    ASSERT_NE(local.start(machine.scratch() / "e" / manager, "hold ../inst/qdpv.exe\n"), 0u);

    // A null next configuration makes this the plain check, without the record file.
    const LockCheck lock = installation_locking_processes(config, nullptr);
    // Byte order: "Windows Explorer" sorts before "b.exe".
    std::vector<std::string> expected = {"A.exe", "b.exe", manager};
    // std::sort compares bytes. With "explorer.exe" the order is "A.exe", "b.exe", "explorer.exe",
    // because 'A' < 'b' < 'e'.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lock.processes, expected);
    EXPECT_TRUE(lock.explorer_found);
    // A plain check never asks for a close, so both flags stay false.
    EXPECT_FALSE(lock.auto_close);
    EXPECT_FALSE(lock.close_failed);

    Harness h;
    show(h, lock);
    // A list line is the bullet U+2022, a space, the name and, for the file manager only, the note
    // in parentheses.
    const WidgetRecord* line = h.find("\u2022 " + manager + " (" + kExplorerNote + ")");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text_colour, kError);
    const WidgetRecord* heading = h.find("Please close the following processes and try again:");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text_colour, kError);
    EXPECT_NE(h.find("\u2022 A.exe"), nullptr);
    EXPECT_EQ(h.find(kSwitch), nullptr) << "no switch while the file manager holds a file";
    EXPECT_EQ(h.find(kCloseManually), nullptr);
    // The next iteration starts holders in folders with the same names, so these are deleted
    // first.
    for (auto& dir : {"b1", "b2", "a", "e"}) fs::remove_all(machine.scratch() / dir);
  }
}

TEST_F(LockCheckTest, ForcedCloseEndsTheHoldersButNeverTheFileManager) {
  // One holder is an ordinary program; the other carries the file manager's name. Both hold
  // installed files.
  const std::uint32_t app = hold("a", "A.exe", "qds_core.dll");
  const std::uint32_t manager = hold("e", "explorer.exe", "qdpv.exe");
  ASSERT_NE(app, 0u);
  ASSERT_NE(manager, 0u);

  {
    // Switch off: nothing is ended.
    platform::PauseRecorder pauses;
    // With the switch off, force_close_applications only checks. It does not pause or end
    // anything, and it lists both holders in byte order.
    const LockCheck lock = force_close_applications(false, config, nullptr);
    EXPECT_EQ(lock.processes, (std::vector<std::string>{"A.exe", "explorer.exe"}));
    EXPECT_FALSE(lock.auto_close);
    EXPECT_FALSE(lock.close_failed);
    EXPECT_TRUE(pauses.pauses().empty());
    EXPECT_TRUE(process_running(app));
  }

  platform::PauseRecorder pauses;
  LogCapture log;
  // With the switch on, A.exe is ended and explorer.exe is kept with a warning. Exactly one 3 s
  // pause is recorded. The returned check is taken afterwards, so only the survivor is listed.
  const LockCheck lock = force_close_applications(true, config, nullptr);
  // Ending a process can lag behind the call, so the test polls for up to 20 s instead of checking
  // once.
  EXPECT_TRUE(installer::testing::wait_until([&] { return !process_running(app); }, 20s));
  EXPECT_TRUE(process_running(manager));
  EXPECT_EQ(pauses.pauses(), (std::vector<std::chrono::milliseconds>{3s}));
  EXPECT_EQ(lock.processes, (std::vector<std::string>{"explorer.exe"}));
  EXPECT_TRUE(lock.explorer_found);
  EXPECT_TRUE(lock.auto_close);
  EXPECT_FALSE(lock.close_failed);
  const auto infos = events(log, LogLevel::Info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "Forcing application shutdown");
  const auto warnings = events(log, LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Not terminating explorer.exe");
  EXPECT_TRUE(events(log, LogLevel::Error).empty());
}

TEST_F(LockCheckTest, AFailedForcedCloseShowsTheManualNoteAndKeepsTheSwitchOn) {
  ASSERT_NE(hold("a", "A.exe", "qds_core.dll"), 0u);
  struct Case {
    const char* fault;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"taskkill.end", "Could not force shut down: "},
      {"restart_manager.get_list", "Could not get running process restart manager: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // taskkill runs as its own process, so its fault is passed through the INSTALLER_FAULTS
    // environment variable. The restart-manager fault is armed in this process instead. Both
    // optionals live in the loop body, so each fault is undone when its iteration ends.
    std::optional<installer::testing::ScopedEnv> child_fault;
    std::optional<platform::faults::ScopedFault> own_fault;
    if (std::string(c.fault) == "taskkill.end") {
      child_fault.emplace("INSTALLER_FAULTS", "taskkill.end=1");
    } else {
      own_fault.emplace(c.fault, 5, 1);
    }
    platform::PauseRecorder pauses;
    LogCapture log;
    // Either failure gives the same result: close_failed and auto_close are both true, the holder
    // is still listed, and exactly one error starting with the case's prefix is logged.
    LockCheck lock = force_close_applications(true, config, nullptr);
    EXPECT_TRUE(lock.close_failed);
    EXPECT_TRUE(lock.auto_close);
    EXPECT_EQ(lock.processes, std::vector<std::string>{"A.exe"});
    const auto errors = events(log, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with(c.error_prefix)) << errors[0].message;

    Harness h;
    show(h, lock);
    const WidgetRecord* note = h.find(kCloseManually);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text_colour, kWarning);
    const WidgetRecord* toggle = h.find(kSwitch, "toggle_switch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->selected);
    // A smaller y means higher on the window: the switch's bottom edge lies above the note's top
    // edge.
    EXPECT_LT(toggle->rect.y1, note->rect.y0) << "the note follows the switch";
  }
}

TEST_F(LockCheckTest, APlainCheckThatFailsMeansNoHoldersWithOneWarning) {
  ASSERT_NE(hold("a", "A.exe", "qds_core.dll"), 0u);
  // When the session cannot be started, the plain check returns a default LockCheck (no processes,
  // all flags false) even though A.exe holds a file. It logs one warning and no error.
  platform::faults::ScopedFault fault("restart_manager.start_session", 5);
  LogCapture log;
  const LockCheck lock = installation_locking_processes(config, nullptr);
  EXPECT_EQ(lock, LockCheck{});
  const auto warnings = events(log, LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.starts_with("Could not check running processes: ")) << warnings[0].message;
  EXPECT_TRUE(events(log, LogLevel::Error).empty());
}

TEST_F(LockCheckTest, TheSwitchFlipsTheChoiceAndNothingIsListedWithoutHolders) {
  Harness h;
  // No holder is started, so the heading is absent and only the switch is drawn.
  show(h, installation_locking_processes(config, nullptr));
  EXPECT_EQ(h.find("Please close the following processes and try again:"), nullptr);
  h.click(kSwitch);
  // A frame is drawn after the click before the body's auto_close and the toggle's selected state
  // are read.
  h.frame();
  EXPECT_TRUE(h.page<LockCheck>().body.auto_close);
  EXPECT_TRUE(h.find(kSwitch, "toggle_switch")->selected);
}

}  // namespace
}  // namespace installer::gui

namespace installer {
namespace {

// The pages that change an installation check its holders when they are made
// (silent runs build them too) and speak the installed record's language. The
// folders above the installation are the user's: one of them may be a link.
TEST(PagesWithALockCheck, AreMadeWithTheHoldersAndTheRecordsLanguage) {
  platform::faults::clear();
  installer::testing::FreshMachineRoot machine;
  ASSERT_TRUE(platform::provision_system_programs(machine.root()));
  const std::filesystem::path dir = machine.scratch() / "inst";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "qds_core.dll") << "x";
  // "linked" is a directory link to scratch, so scratch/linked/inst is the same folder as dir,
  // reached through a link.
  std::filesystem::create_directory_symlink(machine.scratch(), machine.scratch() / "linked");
  installer::testing::HolderProcesses holders;
  ASSERT_NE(holders.start(machine.scratch() / "h" / "app.exe", "hold ../inst/qds_core.dll\n"), 0u);

  struct Case {
    const char* what;
    std::filesystem::path install_dir;
  };
  const Case cases[] = {
      {"the folder as it is", dir},
      {"the folder below a linked folder", machine.scratch() / "linked" / "inst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallConfig installed;
    installed.install_dir = c.install_dir;
    installed.files = {"qds_core.dll"};
    // The record's language (DE) differs from the arguments' language (JA). All three pages must
    // take DE from the record.
    installed.language = Language::DE;
    InstallerArgs args;
    args.language = Language::JA;
    args.log_file = "/logs/run.log";

    const std::vector<std::string> held = {"app.exe"};
    const UninstallPage uninstall = uninstall_page_new(installed, args);
    EXPECT_EQ(uninstall.lock_check.processes, held);
    EXPECT_EQ(uninstall.language, Language::DE);
    EXPECT_EQ(uninstall.log_file, args.log_file);
    const ModifyPage modify = modify_page_new(installed, args);
    EXPECT_EQ(modify.lock_check.processes, held);
    EXPECT_EQ(modify.language, Language::DE);

    // No uninstall entry on this machine: logged, and the defaults stand.
    LogCapture log;
    // The patch page reads the uninstall entry from the registry. On this machine the entry is
    // missing, so the page logs an Error under "installer::gui::patch" and keeps its default
    // installed version and patch number.
    const PatchPage patch = patch_page_new(installed, args);
    EXPECT_EQ(patch.lock_check.processes, held);
    EXPECT_EQ(patch.language, Language::DE);
    EXPECT_EQ(patch.installed_version, "");
    EXPECT_EQ(patch.installed_patch, 0u);
    const auto errors = log.events();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const LogEvent& e) {
      return e.level == LogLevel::Error && e.target == "installer::gui::patch" &&
             e.message.starts_with("Could not read registry: ");
    }));
  }
}

// A program elsewhere, reached through links planted at the names of installed
// files (the program itself at "qdpv.exe", a library it holds open at
// "qds_core.dll"), is no holder: the pages made over the installation list
// nothing, and their forced close leaves it running; also when the installation
// lies below a linked folder.
TEST(PagesWithALockCheck, NeverListNorEndAProgramElsewhereThroughALink) {
  platform::faults::clear();
  installer::testing::FreshMachineRoot machine;
  ASSERT_TRUE(platform::provision_system_programs(machine.root()));
  const std::filesystem::path dir = machine.scratch() / "inst";
  const std::filesystem::path elsewhere = machine.scratch() / "elsewhere";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(machine.scratch(), machine.scratch() / "linked");
  std::ofstream(elsewhere / "lib.dll") << "x";
  installer::testing::HolderProcesses holders;
  // The program and the library it holds both live in "elsewhere". Only links under the
  // installation point at them.
  const std::filesystem::path program = elsewhere / "qdpv.exe";
  const std::uint32_t pid = holders.start(program, "hold lib.dll\n");
  ASSERT_NE(pid, 0u);
  // These links sit at installed file names, so a check that followed them would find the program
  // as a holder.
  std::filesystem::create_symlink(program, dir / "qdpv.exe");
  std::filesystem::create_symlink(elsewhere / "lib.dll", dir / "qds_core.dll");

  InstallConfig installed;
  installed.files = {"qds_core.dll", "qdpv.exe"};
  InstallerArgs args;
  args.log_file = "/logs/run.log";

  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> listed;
  };
  // The cases cover each page constructor, the file-holder list, a check with a next
  // configuration, and the forced close both with and without a next.
  const Case cases[] = {
      {"the uninstall page", [&] { return uninstall_page_new(installed, args).lock_check.processes; }},
      {"the patch page", [&] { return patch_page_new(installed, args).lock_check.processes; }},
      {"the modify page", [&] { return modify_page_new(installed, args).lock_check.processes; }},
      {"the uninstall page after a run", [&] { return gui::installation_file_holders(installed); }},
      {"a check with the next configuration", [&] { return installation_locking_processes(installed, &installed).processes; }},
      {"the uninstall page's forced close", [&] { return force_close_applications(true, installed, nullptr).processes; }},
      {"the patch and modify pages' forced close",
       [&] { return force_close_applications(true, installed, &installed).processes; }},
  };
  // Every case runs over the folder itself and over the same folder reached through "linked".
  for (const std::filesystem::path& base : {dir, machine.scratch() / "linked" / "inst"}) {
    installed.install_dir = base;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " over " + base.string());
      EXPECT_EQ(c.listed(), std::vector<std::string>{});
      // After each case exactly one process, with the original id, still runs this program, so no
      // forced close has ended it.
      EXPECT_EQ(installer::testing::processes_running(program), std::vector<std::uint32_t>{pid});
    }
  }
}

}  // namespace
}  // namespace installer
