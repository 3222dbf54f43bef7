// The installer as a process on a fresh machine root: the mode chosen from the
// installed state, the silent runs and extract mode, with their last lines and
// exit codes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "defaults.hpp"
#include "install_config_file.hpp"
#include "payload.hpp"
#include "platform/named_mutex.hpp"
#include "platform/registry.hpp"
#include "platform/system_programs.hpp"
#include "registry_values.hpp"
#include "release_identity.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/scripted_program.hpp"
#include "support/non_regular_files.hpp"
#include "support/owned_process.hpp"
#include "support/fresh_machine.hpp"
#include "support/gated_program.hpp"
#include "support/release_machine.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing::ChildResult;
using testing::Environment;
using testing::read_all;

const fs::path kSourceDir = INSTALLER_RELEASE_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MainTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }

  fs::path root() const { return machine_.root(); }
  fs::path log_file() const { return root() / "installer.log"; }
  fs::path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }

  ChildResult run(const fs::path& program, std::vector<std::string> args, Environment extra = {},
                  const fs::path& cwd = {}) {
    if (std::find(args.begin(), args.end(), "--log-file") == args.end()) {
      args.insert(args.begin(), {"--log-file", log_file().string()});
    }
    return testing::run_child(program, args, environment(std::move(extra)), cwd);
  }
  // The environment of an installer run on this machine root, with `extra`.
  Environment environment(Environment extra = {}) const {
    Environment env = {{"INSTALLER_MACHINE_ROOT", root().string()},
                      {"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "C"}, {"LANG", "C"},
                      {"INSTALLER_FAULTS", ""},
                      {"INSTALLER_SHELL_OPENER", ""},
                      {"INSTALLER_DEMO_LOG", (root() / "demo.log").string()}};
    for (auto& entry : extra) env.push_back(std::move(entry));
    return env;
  }
  ChildResult installer(std::vector<std::string> args, Environment extra = {}, const fs::path& cwd = {}) {
    return run(INSTALLER_EXE, std::move(args), std::move(extra), cwd);
  }

  bool entry_exists() const {
    return reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead).has_value();
  }
  std::string shell_log() const { return read_all(root() / "Platform" / "ShellExecute.log"); }

  // Waits until no post-uninstall script is left in the temporary folders
  // (each deletes itself, then its folder, as it ends), so a next run never
  // meets one.
  bool scripts_done() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      bool left = false;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().extension() == ".bat" && it->path().string().find("/Temp/") != std::string::npos) left = true;
        if (it->path().parent_path().filename() == "Temp" &&
            it->path().filename().string().starts_with("pellora-2026.1.0.")) {
          left = true;
        }
      }
      if (!left) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testing::FreshMachineRoot machine_;
};

TEST_F(MainTask, PrintEulaLogsTheTextAndFinishes) {
  const auto r = installer({"--silent", "--print-eula", "Y"});
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  const auto eula = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind(" INFO ", 0) == 0 && l.find("LICENCE") != std::string::npos;
  });
  EXPECT_GE(eula, 1);
  EXPECT_EQ(lines.back(), " INFO Finished");
  EXPECT_FALSE(entry_exists());

  const auto refused = installer({"--silent", "--print-eula", "yes"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find(" WARN Invalid value. Please use one of the following: \r\n'y' for QD Germany"),
            std::string::npos);
  EXPECT_EQ(lines_of(refused.out).back(), " INFO Finished");
}

TEST_F(MainTask, SilentWithoutTheLicenceFails) {
  const auto r = installer({"--silent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" WARN "), std::string::npos);
  EXPECT_EQ(lines_of(r.out).back(), "ERROR Error while running installer: Missing term and condition for silent installer");
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(entry_exists());

  const auto quiet = installer({"--silent", "--log-level", "error"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "ERROR Error while running installer: Missing term and condition for silent installer\n");
}

TEST_F(MainTask, SilentInstallRefusesLanguagesAndProducts) {
  const auto cs = installer({"--silent", "--accept-eula", "y", "--language", "cs"});
  EXPECT_EQ(cs.status, 1);
  EXPECT_EQ(lines_of(cs.out).back(),
            "ERROR Error while running installer: Wrong configuration encountered: Please choose only from "
            "available languages: [DE, EN, ES, FR, IT, JA, KO, RU, ZH]");
  const auto products = installer({"--silent", "--accept-eula", "y", "--products", "qd.pellora"});
  EXPECT_EQ(products.status, 1);
  EXPECT_EQ(lines_of(products.out).back(),
            "ERROR Error while running installer: Wrong configuration encountered: Products should be empty");
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(MainTask, SilentInstallThenUninstall) {
  const auto r = installer({"--silent", "--accept-eula", "y"},
                           {{"INSTALLER_DEMO_CLEANUP_CHECK_GRAPHIC_CARD_DRIVER_EXIT_CODE", "1"},
                            {"INSTALLER_DEMO_CLEANUP_CHECK_GRAPHIC_CARD_DRIVER_STDOUT", "01.02.2020"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, " INFO run: Starting installation")) << r.out;
  EXPECT_TRUE(has_line(r.out, " WARN 01.02.2020")) << r.out;
  EXPECT_EQ(lines_of(r.out).back(), " INFO Finished");
  EXPECT_TRUE(entry_exists());
  auto record = read_install_config(install_dir());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  ASSERT_EQ(record->pre_install_runs.size(), 1U);
  EXPECT_EQ(record->pre_install_runs[0].stdout, "01.02.2020");
  const std::string json = read_all(log_file());
  EXPECT_NE(json.find(R"("fields":{"message":"Starting installation"},"target":"installer::install",)"
                      R"("span":{"name":"run"},"spans":[{"name":"run"}]})"),
            std::string::npos);

  // A silent repair is not offered: a warning, and nothing changes.
  const auto again = installer({"--silent", "--accept-eula", "y"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(has_line(again.out,
                       " WARN Silent repair or modify is not supported. Please execute uninstall and re-install"))
      << again.out;
  EXPECT_EQ(lines_of(again.out).back(), " INFO Finished");
  EXPECT_TRUE(entry_exists());

  const auto u = installer({"--silent", "-u"});
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_EQ(lines_of(u.out).back(), " INFO Finished");
  EXPECT_FALSE(entry_exists());
  EXPECT_FALSE(fs::exists(install_dir() / "Qt6Core.dll"));
  EXPECT_NE(shell_log().find("pellora-2026.1.0.bat"), std::string::npos);
}

// The install run enters its span "run" only when info events are enabled: at
// warn and error its events go without it. (The clean run enters its span at
// every level; the patch process tests show it.)
TEST_F(MainTask, TheInstallRunSpanOnlyWhenInfoIsEnabled) {
  struct Case {
    const char* level;
    bool span;
  };
  for (const Case& c : {Case{"info", true}, Case{"warn", false}, Case{"error", false}}) {
    SCOPED_TRACE(c.level);
    const auto r = installer({"--silent", "--accept-eula", "y", "--log-level", c.level},
                             {{"INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.out, std::string(c.span ? "ERROR run: " : "ERROR ") + "Installation failed with code 1"))
        << r.out;
    const auto json = lines_of(read_all(log_file()));
    const auto failed = std::find_if(json.begin(), json.end(), [](const std::string& line) {
      return line.find(R"("message":"Installation failed with code 1")") != std::string::npos;
    });
    ASSERT_NE(failed, json.end()) << read_all(log_file());
    EXPECT_EQ(failed->find(R"("span":{"name":"run"},"spans":[{"name":"run"}]})") != std::string::npos, c.span)
        << *failed;
    EXPECT_EQ(failed->find(R"("span")") != std::string::npos, c.span) << *failed;
    EXPECT_FALSE(entry_exists());
    // The failed run's clean-up script removes the emptied folders as it ends.
    ASSERT_TRUE(scripts_done());
  }
}

TEST_F(MainTask, AFailedInstallIsRolledBack) {
  // The last additional installer fails: everything made so far is taken back.
  const auto r = installer({"--silent", "--accept-eula", "y"}, {{"INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has_line(r.out, "ERROR run: Installation failed with code 1")) << r.out;
  EXPECT_TRUE(has_line(r.out, " INFO Rollback installation")) << r.out;
  EXPECT_EQ(lines_of(r.out).back(),
            "ERROR Error while running installer: Executed command installer_cleanup.exe returned non-zero: 1");
  EXPECT_FALSE(entry_exists());
  EXPECT_FALSE(fs::exists(install_dir() / "Qt6Core.dll"));
  EXPECT_FALSE(fs::exists(install_dir() / "install_config.json"));
  // The post-uninstall script is started to remove what is left of the folder.
  EXPECT_NE(shell_log().find("pellora-2026.1.0.bat\t\"" + install_dir().string() + "\""), std::string::npos)
      << shell_log();
}

TEST_F(MainTask, InvalidStatesFailSilentRuns) {
  const auto u = installer({"--silent", "-u"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(lines_of(u.out).back(),
            "ERROR Error while running installer: Corrupted uninstall key encountered: the installation for "
            "this uninstaller is not installed");

  const auto next = run(INSTALLER_NEXT_PATCH_EXE, {"--silent", "--accept-eula", "y"});
  ASSERT_EQ(next.status, 0) << next.out;
  const auto older = installer({"--silent", "--accept-eula", "y"});
  EXPECT_EQ(older.status, 1);
  EXPECT_EQ(lines_of(older.out).back(),
            "ERROR Error while running installer: Corrupted uninstall key encountered: a newer version is "
            "already installed");
  const auto older_u = installer({"--silent", "-u"});
  EXPECT_EQ(older_u.status, 1);
  EXPECT_EQ(lines_of(older_u.out).back(),
            "ERROR Error while running installer: Corrupted uninstall key encountered: the installation has "
            "a different patch than this uninstaller");
  EXPECT_TRUE(entry_exists());
}

TEST_F(MainTask, ASecondInstallerIsRefusedButExtractionRuns) {
  auto mutex = platform::create_mutex(package_id());
  ASSERT_EQ(mutex.last_error, 0U);
  const auto r = installer({"--silent", "--accept-eula", "y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Starting application"), std::string::npos);
  EXPECT_EQ(lines_of(r.out).back(), "ERROR Error while running installer: Another installer is running");

  const fs::path target = root() / "x";
  const auto e = installer({"--extract", "--dir", target.string()});
  EXPECT_EQ(e.status, 0) << e.out;
  EXPECT_TRUE(has_line(e.out, " INFO Creating installation dir " + target.string()));
  EXPECT_EQ(e.out.find("Name:"), std::string::npos);
  EXPECT_EQ(e.out.find("Finished"), std::string::npos);
  for (const auto& f : PROGRAM_FILES) {
    ASSERT_TRUE(read_all(target / std::string(f.name)) == read_all(join_name(kSourceDir / "program", f.name)))
        << f.name;
  }
  EXPECT_FALSE(fs::exists(root() / "ProgramData" / "Quindle"));
}

// The release's lock is the one that every patch level takes: held, it keeps
// out the installers of this level and of the next alike, before they touch
// anything.
TEST_F(MainTask, TheReleaseLockKeepsOutEveryPatchLevel) {
  auto lock = platform::create_mutex(release_id());
  ASSERT_EQ(lock.last_error, 0U);
  for (const fs::path& program : {fs::path(INSTALLER_EXE), fs::path(INSTALLER_NEXT_PATCH_EXE)}) {
    SCOPED_TRACE(program);
    const auto r = run(program, {"--silent", "--accept-eula", "y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Starting installation"), std::string::npos) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines_of(r.out).back(), "ERROR Error while running installer: Another installer is running");
  }
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(entry_exists());
}

// Installers of two patch levels of the release, one of them at work (held at
// its first file association, which a fresh install sets and a patch removes
// with the old configuration first): the other one, started silently to
// install or to uninstall, is refused at once and leaves the machine as it
// was; the one at work then ends well, and frees the lock as it ends.
enum class Level { Release, NextPatch };

struct LockCase {
  const char* name;
  Level working;        // the level whose run holds the lock
  bool installed_first;  // the release's installer has installed before
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LevelRuns : public MainTask {
 protected:
  static fs::path program(Level level) { return level == Level::Release ? INSTALLER_EXE : INSTALLER_NEXT_PATCH_EXE; }
  // Arguments with a log file of their own beside the root, so that the root
  // holds only what the installer did.
  std::vector<std::string> logged(const std::string& name, std::vector<std::string> args) const {
    args.insert(args.begin(), {"--log-file", (machine_.scratch() / (name + ".log")).string()});
    return args;
  }
};

class ReleaseLock : public LevelRuns, public ::testing::WithParamInterface<LockCase> {};

TEST_P(ReleaseLock, AnInstallerOfTheOtherLevelIsRefusedWhileOneWorks) {
  const LockCase& c = GetParam();
  const Level other = c.working == Level::Release ? Level::NextPatch : Level::Release;
  const std::vector<std::string> install = {"--silent", "--accept-eula", "y"};
  if (c.installed_first) {
    const auto installed = run(INSTALLER_EXE, logged("installed", install));
    ASSERT_EQ(installed.status, 0) << installed.out;
  }
  testing::GatedProgram assoc(root() / "Windows" / "System32" / "cmd", machine_.scratch(), "/C");
  testing::Child working(program(c.working), logged("working", install), environment());
  ASSERT_TRUE(assoc.reached()) << read_all(machine_.scratch() / "working.log");

  const std::string before = testing::machine_state(root());
  int refused = 0;
  for (const std::vector<std::string>& args : {install, std::vector<std::string>{"--silent", "-u"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run(program(other), logged("refused-" + std::to_string(++refused), args));
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines_of(r.out).back(), "ERROR Error while running installer: Another installer is running") << r.out;
    EXPECT_EQ(testing::machine_state(root()), before);
  }

  assoc.open();
  const auto worked = working.wait(std::chrono::seconds(120));
  ASSERT_EQ(worked.status, 0) << worked.out;
  EXPECT_EQ(lines_of(worked.out).back(), " INFO Finished");
  EXPECT_TRUE(entry_exists());
  auto lock = platform::create_mutex(release_id());
  EXPECT_EQ(lock.last_error, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    BothWaysRound, ReleaseLock,
    ::testing::Values(LockCase{"TheReleaseInstallsTheNextPatchIsRefused", Level::Release, false},
                      LockCase{"TheNextPatchPatchesTheReleaseIsRefused", Level::NextPatch, true}),
    [](const ::testing::TestParamInfo<LockCase>& row) { return std::string(row.param.name); });

// Installers of both patch levels started together on a fresh machine: one of
// them works (held at its first file association), every other one is refused
// at once, whichever lock refuses it; the one at work then ends well.
struct TogetherCase {
  const char* name;
  std::vector<Level> levels;
};

void PrintTo(const TogetherCase& c, std::ostream* os) { *os << c.name; }

class StartedTogether : public LevelRuns, public ::testing::WithParamInterface<TogetherCase> {};

TEST_P(StartedTogether, ExactlyOneInstallerWorks) {
  const TogetherCase& c = GetParam();
  testing::GatedProgram assoc(root() / "Windows" / "System32" / "cmd", machine_.scratch(), "/C");
  const auto output = [&](std::size_t i) { return machine_.scratch() / ("run-" + std::to_string(i) + ".out"); };
  std::vector<testing::OwnedProcess> runs;
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    testing::OwnedProcess::Options options;
    options.args = logged("run-" + std::to_string(i), {"--silent", "--accept-eula", "y"});
    options.args.insert(options.args.begin(), program(c.levels[i]).string());
    for (const auto& [name, value] : environment()) options.env.push_back(name + "=" + value);
    options.output = output(i);
    runs.emplace_back(options);
    ASSERT_TRUE(runs.back().started()) << runs.back().error();
  }
  ASSERT_TRUE(assoc.reached());

  // Every run but the one at its gate ends by itself.
  const auto still_running = [&] {
    std::vector<std::size_t> running;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].running()) running.push_back(i);
    }
    return running;
  };
  ASSERT_TRUE(testing::wait_until([&] { return still_running().size() == 1; }, std::chrono::seconds(120)));
  const std::size_t working = still_running().at(0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i == working) continue;
    SCOPED_TRACE(i);
    const std::string out = read_all(output(i));
    EXPECT_EQ(runs[i].wait_exit(std::chrono::seconds(0)), 1) << out;
    EXPECT_EQ(out.find("Starting installation"), std::string::npos) << out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(lines_of(out).back(), "ERROR Error while running installer: Another installer is running") << out;
  }

  assoc.open();
  EXPECT_EQ(runs[working].wait_exit(std::chrono::seconds(120)), 0) << read_all(output(working));
  const std::string out = read_all(output(working));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(lines_of(out).back(), " INFO Finished") << out;
  EXPECT_TRUE(entry_exists());
}

INSTANTIATE_TEST_SUITE_P(
    BothLevels, StartedTogether,
    ::testing::Values(TogetherCase{"TwoReleasesAndTheNextPatch", {Level::Release, Level::Release, Level::NextPatch}},
                      TogetherCase{"TwoNextPatchesAndTheRelease",
                                   {Level::NextPatch, Level::NextPatch, Level::Release}}),
    [](const ::testing::TestParamInfo<TogetherCase>& row) { return std::string(row.param.name); });

TEST_F(MainTask, ExtractionBelowAFileFails) {
  testing::write_file(root() / "file", "x");
  const fs::path target = root() / "file" / "sub";
  const auto r = installer({"--extract", "--dir", target.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR Could not create directory: Error while creating directory " + target.string()),
            std::string::npos) << r.out;
  EXPECT_EQ(lines_of(r.out).back(), "ERROR Error while extracting files to " + target.string() +
                                        ": Error while creating paths");
}

// Without a display the install page's window cannot open.
constexpr std::string_view kNoWindow = "ERROR Error while running installer: Could not start the window system: ";

TEST_F(MainTask, AWindowRunFailsAndOpensTheLog) {
  const auto r = installer({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(("\n" + r.out).find("\n" + std::string(kNoWindow)), std::string::npos) << r.out;
  // The log file is handed to the shell (no program opens it on this machine).
  EXPECT_NE(shell_log().find("open\t" + log_file().string()), std::string::npos) << shell_log();
}

// The log file is opened only as the pages would offer it: a regular file this
// run made, whose name is no script the shell would run.
TEST_F(MainTask, AFailedWindowRunOpensNoScriptAsItsLog) {
  const fs::path script = root() / "installer.CMD";
  const auto r = testing::run_child(INSTALLER_EXE, {"--log-file", script.string()},
                                    {{"INSTALLER_MACHINE_ROOT", root().string()}, {"INSTALLER_FAULTS", ""},
                                     {"INSTALLER_SHELL_OPENER", ""}, {"LC_ALL", "C"}, {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(("\n" + r.out).find("\n" + std::string(kNoWindow)), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(script));
  EXPECT_EQ(shell_log(), "");
}

// A relative log name is made absolute at start-up: the desktop's opener never
// gets a name that it would read as an option.
TEST_F(MainTask, ARelativeLogNameReachesTheOpenerAbsolute) {
  const fs::path cwd = root() / "cwd";
  fs::create_directories(cwd);
  const fs::path opener = root() / "opener" / "open";
  const fs::path calls = root() / "opener" / "calls.txt";
  testing::plant_scripted_program(opener, "record calls.txt\n");
  const auto r = testing::run_child(INSTALLER_EXE, {"--log-file=-x.log"},
                                    {{"INSTALLER_MACHINE_ROOT", root().string()}, {"INSTALLER_FAULTS", ""},
                                     {"INSTALLER_SHELL_OPENER", opener.string()}, {"LC_ALL", "C"},
                                     {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                    cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(("\n" + r.out).find("\n" + std::string(kNoWindow)), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(cwd / "-x.log"));
  ASSERT_TRUE(testing::wait_until([&] { return read_all(calls).ends_with("\n"); }, std::chrono::seconds(60)));
  const auto recorded = testing::recorded_calls(calls);
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].arguments, std::vector<std::string>{(cwd / "-x.log").string()});
}

TEST_F(MainTask, ARelativeDirectoryIsRecordedAbsolute) {
  const fs::path a = root() / "a";
  const fs::path b = root() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const auto r = installer({"--silent", "--accept-eula", "y", "--dir", "rel/x"}, {}, a);
  EXPECT_TRUE(has_line(r.out, " INFO Dir: " + (a / "rel" / "x").string())) << r.out;
  ASSERT_EQ(r.status, 0) << r.out;
  auto record = read_install_config(a / "rel" / "x");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->install_dir, a / "rel" / "x");
  const auto u = installer({"--silent", "-u"}, {}, b);
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_FALSE(fs::exists(a / "rel" / "x" / "Qt6Core.dll"));
}

// A --dir holding a character that no Windows path holds is refused before
// anything is written, in every mode: one error line (a line break in it
// forges none), exit code 1, no folder, no entry, no script.
TEST_F(MainTask, ADirWithACharacterWindowsForbidsIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<std::string> silent = {"--silent", "--accept-eula", "y"};
  const Case cases[] = {
      {"a\n INFO Finished\nb", silent}, {"a\"b", silent}, {"a<b", silent}, {"a>b", silent}, {"a|b", silent},
      {"a*b", silent}, {"a?b", silent}, {"a\tb", silent}, {"a\rb", silent}, {std::string("a\x01") + "b", silent},
      {"a\x1f", silent},
      {"window\nrun", {}},
      {"extract\nrun", {"--extract"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const fs::path dir = root() / "Folders" / c.name;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", dir.string()});
    const auto r = installer(args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR Error while running installer: Wrong configuration encountered: Installation "
                     "directory " + debug_quote(dir.string()) + " holds a character that no Windows path holds\n");
    EXPECT_FALSE(fs::exists(root() / "Folders"));
    EXPECT_FALSE(entry_exists());
    EXPECT_EQ(shell_log(), "");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      EXPECT_NE(it->path().extension(), ".bat") << it->path();
    }
  }
}

// --log-file naming something that is not a regular file: a character device
// is written as it is, a pipe or a socket is left standing and the run goes on
// without the file. Nothing there is removed or replaced.
TEST_F(MainTask, ALogFileNameThatIsNotARegularFileStands) {
  const fs::path dir = root() / "logs";
  fs::create_directories(dir);
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    ADD_FAILURE() << "a character device is made with mknod, which needs root";
  }
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path socket = dir / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{listener};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.native().size(), sizeof(address.sun_path));
  std::copy(socket.native().begin(), socket.native().end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    fs::path path;
    fs::file_type type;
    bool opened;
  };
  for (const Case& c : {Case{device, fs::file_type::character, true}, Case{pipe, fs::file_type::fifo, false},
                        Case{socket, fs::file_type::socket, false}}) {
    SCOPED_TRACE(c.path.string());
    struct stat before {};
    if (::lstat(c.path.c_str(), &before) != 0) continue;  // no device without root
    const auto r = installer({"--log-file", c.path.string(), "--silent", "--print-eula", "Y"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out).back(), " INFO Finished");
    const std::string failure = "Failed to create log file " + c.path.string() + " with error ";
    EXPECT_EQ(r.err.find(failure) == std::string::npos, c.opened) << r.err;
    EXPECT_EQ(fs::symlink_status(c.path).type(), c.type);
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
  }
}

// The record of the calls (INSTALLER_CALL_RECORD_FILE) is written as the log
// file is: a pipe, a socket or a folder at its name stays as it is and is
// neither waited on nor written, and a link there is never written through.
TEST_F(MainTask, TheCallRecordLeavesWhatIsNotARegularFile) {
  const fs::path dir = root() / "hooks";
  fs::create_directories(dir);
  const testing::SpecialNames names(dir);
  for (const auto& c : names.cases()) {
    SCOPED_TRACE(c.name);
    const auto r = installer({"--version"}, {{"INSTALLER_CALL_RECORD_FILE", c.path.string()}});
    EXPECT_TRUE(r.exited) << "the run ends";
    EXPECT_EQ(r.status, 0) << r.err;
    names.expect_unchanged(c);
  }
}

}  // namespace
}  // namespace installer
