// The installer against a sudden death at each platform call it makes: the
// real installer runs as a process on a fresh machine root and ends with
// SIGKILL at its N-th call (INSTALLER_KILL_AT=N); then the command is run
// again, as a user would, until a run settles it; the machine must then equal
// what one whole run leaves, but for the leftovers listed below with their
// reason. The uninstall and the patch are also killed and then removed: the
// uninstall entry's program uninstalls, one install and one uninstall follow,
// and the machine must equal one that never had the product.
//
// A clean run of the same command names the positions
// (INSTALLER_CALL_RECORD_FILE: the calls it asked, one a line). CI runs a
// fixed-seed sample of them in shards (INSTALLER_SWEEP_SHARD=i/n, the CTest
// tests KillSweepInstall.shard_N, KillSweepUninstall.shard_N,
// KillSweepPatch.shard_N, and KillSweepUninstallRemoved.shard_N and
// KillSweepPatchRemoved.shard_N for the removal); every position with
// INSTALLER_FULL_SWEEP=1, a range with INSTALLER_SWEEP_CALLS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "defaults.hpp"
#include "install_config_file.hpp"
#include "platform/process_faults.hpp"
#include "platform/registry.hpp"
#include "platform/system_programs.hpp"
#include "registry_values.hpp"
#include "support/child_process.hpp"
#include "support/fault_sweep.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/release_machine.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::Environment;

// Makes this process the reaper of every process its children leave behind
// (the programs and scripts a killed installer had started, the post-uninstall
// script, which runs on its own), so that a case waits for all of them before
// it looks at the machine, and ends every one of them on every path.
class Descendants {
 public:
  Descendants() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Descendants() {
    end_all();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Descendants(const Descendants&) = delete;
  Descendants& operator=(const Descendants&) = delete;

  // Waits until every descendant has ended; false (and every one ended) when
  // some still run at the deadline.
  bool wait_all(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
      if (pid > 0) continue;
      if (pid < 0) return true;  // no child left
      if (std::chrono::steady_clock::now() > deadline) {
        end_all();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // A file of /proc, or nothing once the process has gone (a stream would
  // throw on the read error of a process that ends meanwhile).
  static std::string proc_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

  // Kills the children of this process that still run, and reaps them.
  static void end_all() {
    for (;;) {
      bool any = false;
      std::error_code ec;
      for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = proc_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != ::getpid()) continue;
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        any = true;
      }
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (!any) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// The mode a run chose, told by the lines it printed.
enum class Chosen { Install, Uninstall, Clean, Modify, NotInstalled, Patch, Other };

Chosen chosen_mode(const std::string& out) {
  const auto has = [&](std::string_view text) { return out.find(text) != std::string::npos; };
  // A patch uninstalls the old configuration and installs the new one.
  if (has("Uninstalling old configuration")) return Chosen::Patch;
  if (has("Starting installation")) return Chosen::Install;
  if (has("Starting uninstallation")) return Chosen::Uninstall;
  if (has("Delete uninstall key from windows registry")) return Chosen::Clean;
  if (has("Silent repair or modify is not supported")) return Chosen::Modify;
  if (has("the installation for this uninstaller is not installed")) return Chosen::NotInstalled;
  return Chosen::Other;
}

std::string_view mode_name(Chosen c) {
  static constexpr std::string_view kNames[] = {"install", "uninstall", "clean",
                                                "modify",  "not installed", "patch", "other"};
  return kNames[static_cast<int>(c)];
}

// What differs between two machines by design, written the same way: the
// random part of a private folder's name ("pellora-2026.1.0.Ab3xYz" as
// "pellora-2026.1.0.*", the next patch's "pellora-2026.1.1.*" alike), the time stamp of a run's log names
// ("pellora-2026.1.014122026054334.log": the time the record was built) and
// the folder of the tests' log files, beside the root.
std::string normalised(std::string text, const fs::path& scratch) {
  static const std::regex kPrivate("(pellora-2026\\.1\\.[0-9]+\\.)[A-Za-z0-9]{6}");
  static const std::regex kTimeStamp("(pellora-2026\\.1\\.[0-9]+)[0-9]{14}(\\.log)");
  const std::string s = scratch.string();
  for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at)) text.replace(at, s.size(), "<SCRATCH>");
  // Program files are large and never hold the name: no regex over them.
  if (text.find("pellora-2026.1.") == std::string::npos) return text;
  text = std::regex_replace(text, kTimeStamp, "$1<TIME>$2");
  return std::regex_replace(text, kPrivate, "$1*");
}

const std::vector<std::string> kInstallArgs = {"--silent", "--accept-eula", "y"};
const std::vector<std::string> kUninstallArgs = {"--silent", "-u"};

// The builds a case runs: this release, and the same release with the next
// patch number, which patches an installation of this one.
enum class Build { Normal, NextPatch };

const char* executable(Build build) { return build == Build::Normal ? INSTALLER_EXE : INSTALLER_NEXT_PATCH_EXE; }

// A fresh machine root with its system programs, and the installer run on it.
class ProcessMachine {
 public:
  ProcessMachine() {
    fs::create_directories(root() / "Windows" / "Temp");
    EXPECT_TRUE(platform::provision_system_programs(root()));
  }

  fs::path root() const { return machine_.root(); }
  fs::path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }

  // Runs the installer with a log file of its own beside the root, waits for
  // it and for everything it left running.
  ChildResult run(std::vector<std::string> args, Environment extra = {}, Build build = Build::Normal) {
    return run_program(executable(build), std::move(args), std::move(extra));
  }

  // The same for any program of the machine (an installer copy).
  ChildResult run_program(const fs::path& program, std::vector<std::string> args, Environment extra = {}) {
    // One log file for every run: the installation record names it.
    args.insert(args.begin(), {"--log-file", (machine_.scratch() / "installer.log").string()});
    Environment env = {{"INSTALLER_MACHINE_ROOT", root().string()},
                       {"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "C"}, {"LANG", "C"},
                       {"INSTALLER_FAULTS", ""},
                       {"INSTALLER_SHELL_OPENER", ""},
                       {"INSTALLER_WORKERS", "2"},
                       {std::string(platform::faults::kKillAtVariable), ""},
                       {std::string(platform::faults::kCallRecordVariable), ""},
                       {"INSTALLER_DEMO_LOG", (machine_.scratch() / "demo.log").string()}};
    for (auto& [name, value] : extra) {
      auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (same != env.end()) same->second = value;
      else env.emplace_back(name, value);
    }
    testing::Child child(program, args, env);
    ChildResult result = child.wait(std::chrono::minutes(3));
    EXPECT_TRUE(descendants_.wait_all()) << "programs the installer started still ran";
    return result;
  }

  // A clean run that records its calls.
  std::vector<std::string> recorded_run(const std::vector<std::string>& args, Build build = Build::Normal) {
    const fs::path record = machine_.scratch() / "calls.txt";
    const auto r = run(args, {{std::string(platform::faults::kCallRecordVariable), record.string()}}, build);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return testing::output_lines(testing::read_all(record));
  }

  // The machine as text, the root written as <ROOT>, normalised as above.
  std::string state() const {
    const fs::path scratch = machine_.scratch();
    const auto normalise = [&](std::string text) { return normalised(std::move(text), scratch); };
    return normalise(testing::without_root(testing::machine_state(root(), normalise), root()));
  }

 private:
  testing::FreshMachineRoot machine_;
  Descendants descendants_;  // ends before the root goes
};

// What a case did: every run's mode and end, for the failure's text.
struct Story {
  std::string text;
  std::vector<Chosen> modes;  // of the runs after the kill

  void add(std::string_view what, const ChildResult& r) {
    text += std::string(what) + ": ";
    if (r.signal != 0) text += "signal " + std::to_string(r.signal);
    else text += "exit " + std::to_string(r.status);
    text += ", " + std::string(mode_name(chosen_mode(r.out)));
    if (const auto at = r.err.find("INSTALLER_KILL_AT"); at != std::string::npos) {
      text += " (" + r.err.substr(at, r.err.find('\n', at) - at) + ")";
    }
    text += "\n";
    if (r.signal == 0 && r.status != 0) {
      const auto lines = testing::output_lines(r.out);
      if (!lines.empty()) text += "  last line: " + lines.back() + "\n";
    }
  }
};

// The number of runs a user makes after the killed one before giving up.
constexpr int kMaxReruns = 3;

// What a case kills and runs again.
enum class Command { Install, Uninstall, Patch };

// Runs the command again until a run settles it: an install that ends well,
// or a modify (the entry, the install's last step, is there); an uninstall or
// clean that ends well, or the refusal of an uninstall of nothing; a patch
// that ends well, or a modify (the entry names the new patch).
bool settles(Command command, const ChildResult& r) {
  const Chosen c = chosen_mode(r.out);
  switch (command) {
    case Command::Install: return r.status == 0 && (c == Chosen::Install || c == Chosen::Modify);
    case Command::Uninstall:
      return (r.status == 0 && (c == Chosen::Uninstall || c == Chosen::Clean)) || c == Chosen::NotInstalled;
    case Command::Patch: return r.status == 0 && (c == Chosen::Patch || c == Chosen::Modify);
  }
  return false;
}

bool rerun_until_settled(ProcessMachine& m, Command command, Story& story) {
  for (int i = 0; i < kMaxReruns; ++i) {
    const auto r = command == Command::Uninstall ? m.run(kUninstallArgs)
                   : command == Command::Install ? m.run(kInstallArgs)
                                                 : m.run(kInstallArgs, {}, Build::NextPatch);
    story.add("rerun " + std::to_string(i + 1), r);
    story.modes.push_back(chosen_mode(r.out));
    if (settles(command, r)) return true;
  }
  return false;
}

// A file that a dead process was writing beside its final name: the platform's
// new files (".<name>.<16 hex digits>.tmp", renamed over the name when
// complete) and the archive's (".qdziptmp"). Nothing names them, so no later
// run removes them; they hold no content of the product under its name.
bool temporary_file(const std::string& entry) {
  static const std::regex kTemporary("== Files == F (.*/)?(\\..+\\.[0-9a-f]{16}\\.tmp|.+\\.qdziptmp) .*");
  return std::regex_match(entry, kTemporary);
}

// A run's private folder in a temporary folder, and what it holds: the
// post-uninstall script's folder (the script removes it as it ends; a run
// that died after writing the script and before starting it leaves it with
// the script in it), and the folder of a program the run writes and starts
// (the pre-install script, the runtime redistributable), which the run removes
// after the program ended; a run that died before leaves it with the program
// in it. Nothing else uses them.
bool private_temporary(const std::string& entry) {
  static const std::regex kPrivate(
      "== Files == (D (Users/User/AppData/Local|Windows)/Temp/pellora-2026\\.1\\.[0-9]+\\.\\*.*|"
      "F (Users/User/AppData/Local|Windows)/Temp/pellora-2026\\.1\\.[0-9]+\\.\\*/.*)");
  return std::regex_match(entry, kPrivate);
}

// What the post-uninstall script removes, when the uninstall died after it
// deleted the uninstall entry: the entry is the uninstall's last step (a
// retry finds the installation by it); after it the run only starts the
// post-uninstall script, which removes the installer copy, the emptied
// installer folder, the installation directory and the maker's folder once
// the installer has ended. A run that dies in between leaves the copy in its
// folders (under its own name, or under the name it was set aside under for
// its script) and no entry that names them: the retry answers "not installed".
bool emptied_installation_folder(const std::string& entry) {
  return entry == "== Files == D Program Files/Quindle" ||
         entry == "== Files == D Program Files/Quindle/Pellora 2026.1" ||
         entry == "== Files == D Program Files/Quindle/Pellora 2026.1/installer" ||
         entry.rfind("== Files == F Program Files/Quindle/Pellora 2026.1/installer/pellora2026.1.exe ", 0) == 0 ||
         entry.rfind("== Files == F Program Files/Quindle/Pellora 2026.1/installer/pellora2026.1.exe.", 0) == 0;
}

const char* const kUsage = "runs as CTest shards (INSTALLER_SWEEP_SHARD=i/n)";

// Every position, or in CI a sample: of the fault sweep's sample (the first two
// and the last call of each name), every `every`-th position (every second for
// the install and the uninstall), so that the sweeps together stay within a
// few minutes of processor time (each case runs the installer two to four
// times).
std::vector<testing::SweepCase> chosen_cases(const std::vector<std::string>& calls, testing::SweepShard shard,
                                             std::size_t every = 2) {
  const auto all = testing::all_sweep_cases(calls);
  const auto chosen = testing::full_sweep_requested()
                          ? all
                          : testing::shard_cases(testing::sample_sweep_cases(all, 0, 20262), {0, every});
  return testing::shard_cases(testing::cases_in_range(chosen, testing::sweep_range_from_env()), shard);
}

std::string case_name(const testing::SweepCase& c) {
  return "killed at call " + std::to_string(c.index + 1) + " (" + c.operation + " after " + std::to_string(c.skip) + ")";
}

// The switch itself: the installer dies by SIGKILL at the call asked, before
// it acts; a clean run records its calls; the variables never reach what the
// installer starts.
TEST(KillSwitch, TheInstallerDiesAtTheCallAsked) {
  ProcessMachine m;
  const auto first = m.run(kInstallArgs, {{std::string(platform::faults::kKillAtVariable), "1"}});
  EXPECT_EQ(first.signal, SIGKILL) << first.out << first.err;
  EXPECT_NE(first.err.find("INSTALLER_KILL_AT: killed at call 1 ("), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(m.install_dir()));

  const auto calls = m.recorded_run(kInstallArgs);
  ASSERT_GT(calls.size(), 100u);
  EXPECT_TRUE(fs::exists(m.install_dir() / "install_config.json"));
  // The last call of an install, killed on a machine where the install is
  // done: the run that gets there dies there.
  const auto modify = m.recorded_run(kInstallArgs);
  ASSERT_GT(modify.size(), 2u);
  const auto last = m.run(kInstallArgs, {{std::string(platform::faults::kKillAtVariable), std::to_string(modify.size())}});
  EXPECT_EQ(last.signal, SIGKILL) << last.out << last.err;
  EXPECT_NE(last.err.find("killed at call " + std::to_string(modify.size()) + " (" + modify.back() + ")"),
            std::string::npos)
      << last.err;
}

TEST(KillSwitch, TheVariablesLeaveTheEnvironment) {
  // 0 arms nothing; both names go all the same.
  testing::ScopedEnv kill(std::string(platform::faults::kKillAtVariable), "0");
  testing::ScopedEnv record(std::string(platform::faults::kCallRecordVariable), "");
  platform::faults::take_process_variables();
  EXPECT_EQ(std::getenv(std::string(platform::faults::kKillAtVariable).c_str()), nullptr);
  EXPECT_EQ(std::getenv(std::string(platform::faults::kCallRecordVariable).c_str()), nullptr);
}

// One line a case as it ends, so that a long sweep shows how far it got.
void report(const testing::SweepCase& c, bool same) {
  std::cout << case_name(c) << ": " << (same ? "as one whole run" : "DIFFERS") << std::endl;
}

// Kills inside the uninstall's removal of what an owner record decides over,
// placed by a recorded run of the same uninstall: after the first call named
// `anchor` that follows the last call named `after` (or the first `anchor` when
// `after` is empty), `offset` calls on. The record says whose the shared
// entries are; a run that deleted it before them and died left entries that no
// later run would touch.
struct KillRow {
  const char* name;
  const char* after;
  const char* anchor;
  std::size_t offset;
};

void PrintTo(const KillRow& row, std::ostream* os) { *os << row.name; }

class KillDuringUninstall : public ::testing::TestWithParam<KillRow> {};

// The first call named `anchor` after the last one named `after`, as a
// position counted from 1; 0 when there is none.
std::size_t anchor_position(const std::vector<std::string>& calls, const KillRow& row) {
  std::size_t from = 0;
  if (*row.after != '\0') {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == row.after) from = i + 1;
    }
    if (from == 0) return 0;
  }
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i] == row.anchor) return i + 1;
  }
  return 0;
}

TEST_P(KillDuringUninstall, ARetryFinishesTheUninstall) {
  const KillRow& row = GetParam();
  // Few log lines: the positions of two runs stay close.
  const std::vector<std::string> args = {"--log-level", "error", "--silent", "-u"};
  std::vector<std::string> calls;
  std::string removed;
  {
    ProcessMachine m;
    ASSERT_EQ(m.run(kInstallArgs).status, 0);
    calls = m.recorded_run(args);
    removed = m.state();
  }
  const std::size_t anchor = anchor_position(calls, row);
  ASSERT_NE(anchor, 0u) << "no " << row.anchor << " after " << row.after;
  const std::size_t at = anchor + row.offset;
  ASSERT_LT(at, calls.size());

  ProcessMachine m;
  ASSERT_EQ(m.run(kInstallArgs).status, 0);
  Story story;
  const auto killed = m.run(args, {{std::string(platform::faults::kKillAtVariable), std::to_string(at)}});
  story.add("killed run", killed);
  ASSERT_EQ(killed.signal, SIGKILL) << story.text;
  ASSERT_TRUE(rerun_until_settled(m, Command::Uninstall, story)) << story.text;
  EXPECT_EQ(story.modes.front(), Chosen::Uninstall) << story.text;
  EXPECT_EQ(testing::state_difference(removed, m.state(),
                                      [](const std::string& e) { return temporary_file(e) || private_temporary(e); }),
            "")
      << story.text;
}

// Killed while it unpacks the new configuration's files (the background copy
// of the installer starts just before), the patch run again finishes it: the
// machine is the one a whole patch leaves.
TEST(KillDuringPatch, ARerunFinishesThePatchKilledWhileItUnpacks) {
  std::vector<std::string> calls;
  std::string patched;
  {
    ProcessMachine m;
    ASSERT_EQ(m.run(kInstallArgs).status, 0);
    calls = m.recorded_run(kInstallArgs, Build::NextPatch);
    patched = m.state();
  }
  const std::size_t anchor = anchor_position(calls, KillRow{"", "", "fs.copy_file", 0});
  ASSERT_NE(anchor, 0u) << "no fs.copy_file";
  const std::size_t at = anchor + 1000;
  ASSERT_LT(at, calls.size());

  ProcessMachine m;
  ASSERT_EQ(m.run(kInstallArgs).status, 0);
  Story story;
  const auto killed =
      m.run(kInstallArgs, {{std::string(platform::faults::kKillAtVariable), std::to_string(at)}}, Build::NextPatch);
  story.add("killed run", killed);
  ASSERT_EQ(killed.signal, SIGKILL) << story.text;
  ASSERT_TRUE(rerun_until_settled(m, Command::Patch, story)) << story.text;
  EXPECT_EQ(story.modes.front(), Chosen::Patch) << story.text;
  EXPECT_EQ(testing::state_difference(patched, m.state(),
                                      [](const std::string& e) { return temporary_file(e) || private_temporary(e); }),
            "")
      << story.text;
}

// The product registry: the family's version record (LastInstalled) decides
// whether the shared entries are this release's; the removal of values begins
// with the first registry.delete_value. The file associations: the owner
// record below the machine's extension key decides for both hives; each
// association's removal ends with cmd's assoc, the first process.spawn after
// the product registry's last registry.delete_value.
const KillRow kKillRows[] = {
    {"InTheProductRegistryRemoval", "", "registry.delete_value", 10},
    {"InTheFileAssociationRemoval", "registry.delete_value", "process.spawn", 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, KillDuringUninstall, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow>& p) { return std::string(p.param.name); });

TEST(KillSweepInstall, EveryCallOfACleanInstall) {
  const auto shard = testing::sweep_shard_from_env();
  if (!shard) GTEST_SKIP() << kUsage;

  std::vector<std::string> calls;
  std::string clean;
  {
    ProcessMachine m;
    calls = m.recorded_run(kInstallArgs);
    clean = m.state();
  }
  ASSERT_FALSE(calls.empty());
  const auto cases = chosen_cases(calls, *shard);
  std::cout << "clean install: " << calls.size() << " platform calls; this shard kills at " << cases.size()
            << " of them" << std::endl;
  for (const auto& c : cases) {
    SCOPED_TRACE(case_name(c));
    ProcessMachine m;
    Story story;
    const auto killed = m.run(kInstallArgs, {{std::string(platform::faults::kKillAtVariable), std::to_string(c.index + 1)}});
    story.add("killed run", killed);
    if (!rerun_until_settled(m, Command::Install, story)) {
      ADD_FAILURE() << "no run settled the install:\n" << story.text;
      report(c, false);
      continue;
    }
    const std::string difference = testing::state_difference(clean, m.state(), [](const std::string& e) {
      return temporary_file(e) || private_temporary(e);
    });
    EXPECT_EQ(difference, "") << story.text;
    report(c, difference.empty());
  }
}

// How a case over an installed machine goes on after the kill.
enum class Ending {
  // The command run again until a run settles it; the machine against one
  // whole run's.
  Rerun,
  // The product removed, as a user gives up on it: `--silent -u` through the
  // program the uninstall entry names, or through the installer that died when
  // no entry is left; then one install and one uninstall of this release, so
  // that whatever the removal left in their way shows. The machine against
  // one that never had the product.
  Removal,
};

// What a sweep over an installed machine kills: a run of `args` from `build`,
// run again as `command` until it settles, or followed by the removal.
struct SweepOverInstallation {
  const char* name;  // "uninstall", "patch"
  std::vector<std::string> args;
  Build build;
  Command command;
  std::size_t stride;          // every stride-th position of the sample, run again
  std::size_t removal_stride;  // the same, removed
  // Whether an entry may differ from one whole run's, given how the rerun
  // found the machine.
  std::function<bool(const Story&, const std::string&)> may_differ;
};

// The removal ending of a case (see Ending::Removal); the record of the
// install it ran, or nothing, with the story told, when a run of it does not
// end as it should: the removal as an uninstall, a clean or the answer "not
// installed"; the install and the uninstall after it as whole ones.
//
// A patch killed between renaming its copy into place and writing the entry
// leaves an entry of the old patch that names the new patch's copy, which
// refuses to uninstall an installation of another patch. The way out for the
// user is the one for any killed patch: run the patch again, which finishes
// it; then the entry's program removes the product.
std::optional<InstallConfig> remove_install_uninstall(ProcessMachine& m, Build build, Story& story) {
  ChildResult removal;
  for (int attempt = 0;; ++attempt) {
    if (const auto program = testing::entry_program()) {
      if (program->empty() || !fs::is_regular_file(*program)) {
        story.text += "the uninstall entry names no program to run: \"" + program->string() + "\"\n";
        return std::nullopt;
      }
      removal = m.run_program(*program, kUninstallArgs);
      story.add("removal by the entry's program", removal);
    } else {
      removal = m.run(kUninstallArgs, {}, build);
      story.add("removal by the installer (no entry)", removal);
    }
    const bool other_patch =
        removal.out.find("the installation has a different patch than this uninstaller") != std::string::npos;
    if (!other_patch || build != Build::NextPatch || attempt > 0) break;
    const auto patched = m.run(kInstallArgs, {}, build);
    story.add("the patch run again", patched);
    if (patched.status != 0) return std::nullopt;
  }
  story.modes.push_back(chosen_mode(removal.out));
  if (!settles(Command::Uninstall, removal)) return std::nullopt;
  const auto installed = m.run(kInstallArgs);
  story.add("install", installed);
  if (installed.status != 0 || chosen_mode(installed.out) != Chosen::Install) return std::nullopt;
  auto record = read_install_config(m.install_dir());
  if (!record) {
    story.text += "the install left no record it can read\n";
    return std::nullopt;
  }
  const auto uninstalled = m.run(kUninstallArgs);
  story.add("uninstall", uninstalled);
  if (uninstalled.status != 0 || chosen_mode(uninstalled.out) != Chosen::Uninstall) return std::nullopt;
  return std::move(*record);
}

// What may be on the machine after the removal ending that a fresh machine
// root lacks, each for its reason:
// - the known folders and their parents (Program Files, ProgramData and the
//   common start menu, the public desktop, the user's temporary folder): every
//   machine has them; the platform makes one as the installer first asks for it;
// - registry keys without values, the parents a key creation made, and the
//   values of the registry entries flagged to survive an uninstall: what one
//   whole install and uninstall leave by design (testing::kept_by_design);
// - a dead run's temporary files (see temporary_file): nothing names them;
// - the private temporary folders (see private_temporary): a script or program
//   written by a run that died before starting it.
// The installation folder, the installer folder and whatever is in them are
// not among them: the last uninstall's script removes them.
bool left_after_removal(const std::string& entry, const InstallConfig& record, const fs::path& root) {
  static const std::regex kKnownFolder(
      "== Files == D (Program Files|ProgramData(/Microsoft(/Windows(/Start Menu(/Programs(/Startup)?)?)?)?)?|"
      "Users(/Public(/Desktop)?|/User(/AppData(/Local(/Temp)?)?)?)?)");
  if (std::regex_match(entry, kKnownFolder)) return true;
  if (entry.front() == '[' && testing::kept_by_design(entry, record, root)) return true;
  return temporary_file(entry) || private_temporary(entry);
}

void sweep_over_installation(const SweepOverInstallation& sweep, Ending ending) {
  const auto shard = testing::sweep_shard_from_env();
  if (!shard) GTEST_SKIP() << kUsage;

  std::vector<std::string> calls;
  std::string whole, never;
  {
    ProcessMachine m;
    const auto installed = m.run(kInstallArgs);
    ASSERT_EQ(installed.status, 0) << installed.out;
    calls = m.recorded_run(sweep.args, sweep.build);
    whole = m.state();
  }
  ASSERT_FALSE(calls.empty());
  if (ending == Ending::Removal) never = ProcessMachine().state();
  const auto cases = chosen_cases(calls, *shard, ending == Ending::Rerun ? sweep.stride : sweep.removal_stride);
  std::cout << "whole " << sweep.name << ": " << calls.size() << " platform calls; this shard kills at "
            << cases.size() << " of them" << (ending == Ending::Removal ? ", then removes the product" : "")
            << std::endl;
  for (const auto& c : cases) {
    SCOPED_TRACE(case_name(c));
    ProcessMachine m;
    const auto installed = m.run(kInstallArgs);
    ASSERT_EQ(installed.status, 0) << installed.out;
    Story story;
    const auto killed = m.run(sweep.args, {{std::string(platform::faults::kKillAtVariable), std::to_string(c.index + 1)}},
                              sweep.build);
    story.add("killed run", killed);
    std::string difference;
    if (ending == Ending::Rerun) {
      if (!rerun_until_settled(m, sweep.command, story)) {
        ADD_FAILURE() << "no run settled the " << sweep.name << ":\n" << story.text;
        report(c, false);
        continue;
      }
      difference = testing::state_difference(whole, m.state(), [&](const std::string& e) {
        return temporary_file(e) || private_temporary(e) || sweep.may_differ(story, e);
      });
    } else {
      const auto record = remove_install_uninstall(m, sweep.build, story);
      if (!record) {
        ADD_FAILURE() << "the product could not be removed, installed and uninstalled:\n" << story.text;
        report(c, false);
        continue;
      }
      difference = testing::state_difference(
          never, m.state(), [&](const std::string& e) { return left_after_removal(e, *record, m.root()); });
    }
    EXPECT_EQ(difference, "") << story.text;
    report(c, difference.empty());
  }
}

// A case that ends with the removal runs the installer four times after the
// kill (about eight seconds of processor time): every fifth position of the
// uninstall's sample and every eighth of the patch's keep the four shards of
// that ending within some five minutes.
const SweepOverInstallation kUninstallSweep = {
    "uninstall", kUninstallArgs, Build::Normal, Command::Uninstall, 2, 5,
    [](const Story& story, const std::string& e) {
      const bool entry_was_gone = story.modes.front() == Chosen::NotInstalled;
      return entry_was_gone && emptied_installation_folder(e);
    }};

// The silent patch: the next patch's build over an installation of this one.
// Its calls are those of an uninstall and of an install, and each case runs
// the install first: every fourth position of the sample keeps its shards
// within the cost of the others.
const SweepOverInstallation kPatchSweep = {"patch", kInstallArgs, Build::NextPatch, Command::Patch, 4,
                                           8, [](const Story&, const std::string&) { return false; }};

TEST(KillSweepUninstall, EveryCallOfAWholeUninstall) { sweep_over_installation(kUninstallSweep, Ending::Rerun); }

TEST(KillSweepPatch, EveryCallOfAWholePatch) { sweep_over_installation(kPatchSweep, Ending::Rerun); }

TEST(KillSweepUninstallRemoved, EveryCallOfAWholeUninstall) {
  sweep_over_installation(kUninstallSweep, Ending::Removal);
}

TEST(KillSweepPatchRemoved, EveryCallOfAWholePatch) { sweep_over_installation(kPatchSweep, Ending::Removal); }

}  // namespace
}  // namespace installer
