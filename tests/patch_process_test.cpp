// The patch, modify and clean modes as processes: the normal build (patch 0)
// and the next-patch build (patch 1) run on fresh machine roots. Each row is a
// set-up, one command, the lines it must print in order, its exit code, and
// what it must have done to the uninstall entry, the installation and the
// post-uninstall script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "defaults.hpp"
#include "install_config_file.hpp"
#include "platform/registry.hpp"
#include "platform/system_programs.hpp"
#include "registry_values.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "support/registry_seed.hpp"
#include "support/release_machine.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing::ChildResult;
using testing::Environment;
using testing::output_lines;
using testing::read_all;

// Whether `line` matches `pattern`, in which each "…" stands for any text.
bool matches(std::string_view line, std::string_view pattern) {
  constexpr std::string_view kAny = "…";
  const auto first = pattern.find(kAny);
  if (first == std::string_view::npos) return line == pattern;
  if (!line.starts_with(pattern.substr(0, first))) return false;
  std::size_t at = first;
  for (std::size_t from = first + kAny.size();;) {
    const auto next = pattern.find(kAny, from);
    const std::string_view piece = pattern.substr(from, next == std::string_view::npos ? next : next - from);
    if (next == std::string_view::npos) return line.size() >= at + piece.size() && line.ends_with(piece);
    const auto found = line.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
    from = next + kAny.size();
  }
}

// Whether lines matching `expected` appear among `lines` in this order.
::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& want : expected) {
    at = std::find_if(at, lines.end(), [&](const std::string& line) { return matches(line, want); });
    if (at == lines.end()) return ::testing::AssertionFailure() << "no line (in order) " << want;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

enum class Build { Normal, NextPatch };

enum class Given {
  // The normal build's silent install, in French.
  InstalledByNormalBuild,
  // The same, and a program named explorer.exe holds the main binary.
  InstalledExplorerHoldsBinary,
  // An uninstall entry whose InstallLocation names a folder that is missing.
  EntryMissingFolder,
  // An uninstall entry (its InstallLocation through a link) and the folder,
  // without an installation record.
  EntryAndFolderWithoutRecord,
  // The normal build's install, its record then given a file "../outside.txt"
  // and another product's directory as install_dir.
  InstalledForeignRecord,
  // The normal build's install, its record then given a resource whose base is
  // the ProgramData folder (a folder only the directory rows name) and that
  // lists another vendor's file there.
  InstalledProgramDataResource,
  // An uninstall entry whose InstallLocation holds double quotes: quoted as
  // the script's argument, it would read as "<root>/Owned/a" and
  // "<root>/Victim", two empty folders of others.
  EntryWithAQuoteInItsLocation,
  // The normal build's install, the Patch value of its entry then removed.
  InstalledWithoutPatch,
  // The same, the Patch value then written as text: no patch number.
  InstalledWithATextPatch,
};

enum class Entry { Kept, Gone };
enum class Launch { None, CanonicalFolder };

class PatchProcess;

struct Row {
  const char* name;
  Given given;
  Build build;
  std::vector<std::string> args;
  Environment env;
  std::vector<std::string> lines;  // in this order; the last one is the last line
  int status;
  Entry entry;
  Launch launch;
  bool root_unchanged;  // machine_show and the file tree as before the command
  std::function<void(PatchProcess&)> check = nullptr;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PatchProcess : public ::testing::TestWithParam<Row> {
 public:
  fs::path root() const { return machine_.root(); }
  fs::path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }
  fs::path log_dir() const { return machine_.scratch(); }

  // Runs a build with a log file of its own beside the root (so that the root
  // holds only what the installer did); "<ROOT>" in an argument stands for the
  // machine root.
  ChildResult run(Build build, std::vector<std::string> args, Environment extra = {}) {
    return run_program(build == Build::Normal ? INSTALLER_EXE : INSTALLER_NEXT_PATCH_EXE, std::move(args),
                       std::move(extra));
  }
  ChildResult run_program(const fs::path& program, std::vector<std::string> args, Environment extra = {}) {
    for (auto& arg : args) {
      if (const auto at = arg.find("<ROOT>"); at != std::string::npos) arg.replace(at, 6, root().string());
    }
    last_log_ = log_dir() / ("run-" + std::to_string(++runs_) + ".log");
    args.insert(args.begin(), {"--log-file", last_log_.string()});
    Environment env = {{"INSTALLER_MACHINE_ROOT", root().string()},
                       {"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "C"}, {"LANG", "C"},
                       {"INSTALLER_FAULTS", ""},
                       {"INSTALLER_SHELL_OPENER", ""},
                       {"INSTALLER_DEMO_LOG", (log_dir() / "demo.log").string()}};
    for (auto& [name, value] : extra) {
      auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (same != env.end()) same->second = value;
      else env.emplace_back(name, value);
    }
    return testing::run_child(program, args, env);
  }

  // The JSON lines of the last run's log file.
  std::string last_json() const { return read_all(last_log_); }

  std::string state() const { return testing::machine_state(root()); }

  // Whether the post-uninstall script at `batch` ran to its end (its last line
  // deletes the batch file) within a generous time.
  static bool script_ended(const fs::path& batch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The script removes its own folder last.
    while (fs::exists(batch.parent_path())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool script_ran = false;
  bool entry_exists() const {
    return reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead).has_value();
  }
  std::optional<std::uint32_t> entry_patch() const {
    auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
    if (!key) return std::nullopt;
    auto patch = read_u32_value(*key, "Patch");
    if (!patch) return std::nullopt;
    return *patch;
  }
  std::optional<std::string> entry_text(std::string_view name) const {
    auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
    if (!key) return std::nullopt;
    auto text = read_text_value(*key, name);
    if (!text) return std::nullopt;
    return *text;
  }
  std::string shell_log() const { return read_all(root() / "Platform" / "ShellExecute.log"); }
  std::string record_text() const { return read_all(install_dir() / "install_config.json"); }
  std::string installer_copy() const { return read_all(install_dir() / "installer" / "pellora2026.1.exe"); }

  // The folder the post-uninstall script must be started for, canonical.
  fs::path expected_folder;
  // The machine before the command, and the command's output.
  std::string before;
  ChildResult result;

 protected:
  void SetUp() override {
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }

  void install_with_normal_build() {
    const auto installed = run(Build::Normal, {"--silent", "--accept-eula", "y", "--language", "fr"});
    ASSERT_EQ(installed.status, 0) << installed.out;
    ASSERT_TRUE(entry_exists());
    expected_folder = fs::canonical(install_dir());
  }

  // An uninstall entry as the install run writes it, for `location`.
  void seed_entry(const fs::path& location) {
    const std::string entry = uninstall_entry_path(kReleaseName);
    testing::seed_text(reg::Hive::LocalMachine, entry, "DisplayName", kReleaseName);
    testing::seed_text(reg::Hive::LocalMachine, entry, "InstallLocation", location.string());
    testing::seed_u32(reg::Hive::LocalMachine, entry, "Patch", 0);
  }

  void prepare(Given given) {
    switch (given) {
      case Given::InstalledByNormalBuild:
        install_with_normal_build();
        break;
      case Given::InstalledExplorerHoldsBinary:
        install_with_normal_build();
        ASSERT_NE(holders_.start(machine_.scratch() / "explorer.exe",
                                 "hold " + (install_dir() / "pellora.exe").string() + "\n"),
                  0u);
        break;
      case Given::EntryMissingFolder:
        seed_entry(install_dir());
        break;
      case Given::EntryAndFolderWithoutRecord: {
        testing::write_file(install_dir() / "pellora.exe", "program");
        const fs::path link = root() / "Links" / "Pellora";
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(install_dir(), link);
        seed_entry(link);
        expected_folder = fs::canonical(install_dir());
        break;
      }
      case Given::InstalledForeignRecord: {
        install_with_normal_build();
        auto record = read_install_config(install_dir());
        ASSERT_TRUE(record);
        record->files.push_back("../outside.txt");
        record->install_dir = root() / "Other" / "Product";
        ASSERT_TRUE(write_install_config_json(install_dir(), *record));
        testing::write_file(install_dir().parent_path() / "outside.txt", "not ours");
        testing::write_file(root() / "Other" / "Product" / "pellora.exe", "another product");
        break;
      }
      case Given::InstalledProgramDataResource: {
        install_with_normal_build();
        auto record = read_install_config(install_dir());
        ASSERT_TRUE(record);
        record->resources.push_back(Resource{std::nullopt, root() / "ProgramData", {"OtherVendor/x.dat"}});
        ASSERT_TRUE(write_install_config_json(install_dir(), *record));
        testing::write_file(root() / "ProgramData" / "OtherVendor" / "x.dat", "another vendor's");
        break;
      }
      case Given::InstalledWithoutPatch:
      case Given::InstalledWithATextPatch: {
        install_with_normal_build();
        auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyAllAccess);
        ASSERT_TRUE(key);
        ASSERT_TRUE(reg::delete_value(*key, "Patch"));
        if (given == Given::InstalledWithATextPatch) {
          testing::seed_text(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), "Patch", "0");
        }
        break;
      }
      case Given::EntryWithAQuoteInItsLocation: {
        const fs::path location = root() / "Owned" / "a\" \"" / root().relative_path() / "Victim";
        fs::create_directories(location);
        fs::create_directories(root() / "Owned" / "a");
        fs::create_directories(root() / "Victim");
        // The user's temporary folder, as every machine has it.
        fs::create_directories(root() / "Users" / "User" / "AppData" / "Local" / "Temp");
        seed_entry(location);
        break;
      }
    }
  }

  testing::FreshMachineRoot machine_;
  testing::HolderProcesses holders_;
  fs::path last_log_;
  int runs_ = 0;
};

TEST_P(PatchProcess, Run) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(row.given));
  before = state();
  const std::string shell_before = shell_log();

  result = run(row.build, row.args, row.env);
  const auto lines = output_lines(result.out);
  EXPECT_EQ(result.status, row.status) << result.out;
  EXPECT_TRUE(lines_in_order(lines, row.lines)) << result.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(matches(lines.back(), row.lines.back())) << lines.back();

  EXPECT_EQ(entry_exists(), row.entry == Entry::Kept);
  const std::string launched = shell_log().substr(shell_before.size());
  if (row.launch == Launch::None) {
    EXPECT_EQ(launched, "");
  } else {
    // One launch of the written batch file, for the canonical folder (and the
    // maker's folder that holds it).
    const auto fields = [&] {
      std::vector<std::string> out;
      std::istringstream in(launched.substr(0, launched.find('\n')));
      for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
      return out;
    }();
    ASSERT_GE(fields.size(), 3u) << launched;
    EXPECT_EQ(fields[0], "open");
    EXPECT_TRUE(fields[1].ends_with("/pellora-2026.1.0.bat")) << fields[1];
    EXPECT_EQ(fields[2], "\"" + expected_folder.string() + "\" \"" + expected_folder.parent_path().string() + "\"");
    EXPECT_EQ(std::count(launched.begin(), launched.end(), '\n'), 1) << launched;
    // The script goes on after the installer has ended (it waits a second,
    // then deletes the installer copy and itself): the machine is compared
    // once it has run to its end.
    ASSERT_TRUE(script_ended(fields[1])) << fields[1];
    script_ran = true;
  }
  if (row.root_unchanged) {
    EXPECT_EQ(state(), before);
  }
  if (row.check) row.check(*this);
}

// Build 1 over an installation by build 0: patched in place.
void patched_in_place(PatchProcess& t) {
  auto record = read_install_config(t.install_dir());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->install_dir, t.install_dir());
  EXPECT_EQ(record->language, Language::FR);
  EXPECT_FALSE(fs::exists(t.root() / "elsewhere"));
  EXPECT_EQ(t.entry_patch(), 1u);
  EXPECT_TRUE(t.installer_copy() == read_all(INSTALLER_NEXT_PATCH_EXE));
  EXPECT_TRUE(fs::exists(t.install_dir() / "pellora.exe"));
  // The record that build 0 wrote is this release's, whatever the patch.
  EXPECT_EQ(t.result.out.find("Installation record entry not made by this release"), std::string::npos)
      << t.result.out;
}

// The patch stopped before anything new was installed.
void nothing_new_installed(PatchProcess& t) {
  EXPECT_EQ(t.result.out.find("Installing new configuration"), std::string::npos);
  EXPECT_EQ(t.entry_patch(), 0u);
  EXPECT_TRUE(t.installer_copy() == read_all(INSTALLER_EXE));
  EXPECT_TRUE(fs::exists(t.install_dir() / "pellora.exe"));
  EXPECT_TRUE(fs::exists(t.install_dir() / "install_config.json"));
}

// The clean's events carry the span "run" in the JSON log.
void clean_lines_in_span(PatchProcess& t) {
  const auto json = output_lines(t.last_json());
  std::size_t clean = 0;
  for (const auto& line : json) {
    if (line.find(R"("target":"installer::clean")") == std::string::npos) continue;
    ++clean;
    EXPECT_NE(line.find(R"("spans":[{"name":"run"}])"), std::string::npos) << line;
  }
  EXPECT_GE(clean, 1u);
  EXPECT_TRUE(fs::exists(t.install_dir() / "pellora.exe"));
}

// Only the uninstall entry went (the script's folder and batch file may have come).
void only_the_entry_went(PatchProcess& t) {
  const std::string difference = testing::state_difference(t.before, t.state(), [](const std::string& e) {
    return e.rfind("== Files == D Users/User/AppData/Local/Temp/pellora-2026.1.0.", 0) == 0 ||
           e.rfind("== Files == F Users/User/AppData/Local/Temp/pellora-2026.1.0.", 0) == 0;
  });
  for (const auto& line : output_lines(difference)) {
    // A post-uninstall script that ran deleted the installer copy (and its
    // folder, when nothing else was left in it): that is its job.
    if (t.script_ran && (line.rfind("- == Files == F Program Files/Quindle/Pellora 2026.1/installer/pellora2026.1.exe ", 0) == 0 ||
                         line == "- == Files == D Program Files/Quindle/Pellora 2026.1/installer")) {
      continue;
    }
    EXPECT_EQ(line.rfind("- [HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pellora 2026.1]", 0), 0u)
        << line;
  }
}

// The refused record led no deletion: the installation stays, and only the
// uninstall entry went.
void installation_kept_and_only_the_entry_gone(PatchProcess& t) {
  EXPECT_TRUE(fs::exists(t.install_dir() / "pellora.exe"));
  EXPECT_TRUE(fs::exists(t.install_dir() / "install_config.json"));
  only_the_entry_went(t);
}

// The refused record led no deletion, also of what it names outside the
// installation.
void nothing_outside_deleted(PatchProcess& t) {
  EXPECT_EQ(read_all(t.install_dir().parent_path() / "outside.txt"), "not ours");
  EXPECT_EQ(read_all(t.root() / "Other" / "Product" / "pellora.exe"), "another product");
  installation_kept_and_only_the_entry_gone(t);
}

// Another vendor's file below ProgramData, named by a forged resource, stays.
void other_vendor_file_kept(PatchProcess& t) {
  EXPECT_EQ(read_all(t.root() / "ProgramData" / "OtherVendor" / "x.dat"), "another vendor's");
  installation_kept_and_only_the_entry_gone(t);
}

// The clean of a sound installation whose entry has no patch: its script
// removed the installer copy and the emptied installer folder; the record and
// the program files stay, and so does the installation folder that holds them.
void installation_kept_and_its_copy_removed(PatchProcess& t) {
  EXPECT_TRUE(t.script_ran);
  EXPECT_FALSE(fs::exists(t.install_dir() / "installer"));
  EXPECT_TRUE(fs::exists(t.install_dir() / "pellora.exe"));
  EXPECT_TRUE(read_install_config(t.install_dir()).has_value());
  only_the_entry_went(t);
}

// No script was started for a location with quotes: the folders it would have
// named stand, and the failed start is logged.
void hostile_location_starts_no_script(PatchProcess& t) {
  EXPECT_TRUE(fs::is_directory(t.root() / "Victim"));
  EXPECT_TRUE(fs::is_directory(t.root() / "Owned" / "a"));
  only_the_entry_went(t);
}

// A patch that failed after it had put the next patch's installer copy in
// place: the entry still names that copy, which is there, and an uninstall
// started through it removes the product.
void uninstalled_through_the_named_copy(PatchProcess& t) {
  const auto uninstall = t.entry_text("UninstallString");
  ASSERT_TRUE(uninstall);
  const std::string suffix = "\" -u";
  ASSERT_TRUE(uninstall->starts_with("\"") && uninstall->ends_with(suffix)) << *uninstall;
  const fs::path copy = uninstall->substr(1, uninstall->size() - 1 - suffix.size());
  ASSERT_TRUE(fs::is_regular_file(copy)) << copy;

  const std::string shell_before = t.shell_log();
  const auto removed = t.run_program(copy, {"--silent", "-u"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_FALSE(t.entry_exists());
  EXPECT_FALSE(fs::exists(t.install_dir() / "pellora.exe"));
  EXPECT_FALSE(fs::exists(t.install_dir() / "install_config.json"));
  // The post-uninstall script, started for the installation, runs to its end.
  const std::string launched = t.shell_log().substr(shell_before.size());
  std::istringstream fields(launched.substr(0, launched.find('\n')));
  std::string verb, batch;
  std::getline(fields, verb, '\t');
  std::getline(fields, batch, '\t');
  ASSERT_TRUE(batch.ends_with("/pellora-2026.1.0.bat")) << launched;
  EXPECT_TRUE(PatchProcess::script_ended(batch)) << batch;
}

const std::string kModifyWarning =
    " WARN Silent repair or modify is not supported. Please execute uninstall and re-install";
const std::string kLicenceWarning = " WARN Please accept the license agreement using --accept-eula…";
const std::string kFinished = " INFO Finished";
const std::string kDeleteEntry = " INFO run: Delete uninstall key from windows registry";

const Row kRows[] = {
    {"ModifyIsOnlyAWarning", Given::InstalledByNormalBuild, Build::Normal, {"--silent"}, {},
     {kModifyWarning, kFinished}, 0, Entry::Kept, Launch::None, true},
    {"TheMainCommandAgainIsOnlyAWarning", Given::InstalledByNormalBuild, Build::Normal,
     {"--silent", "--accept-eula", "y"}, {}, {kModifyWarning, kFinished}, 0, Entry::Kept, Launch::None, true},
    {"NextPatchPatchesInPlace", Given::InstalledByNormalBuild, Build::NextPatch,
     {"--silent", "--accept-eula", "y", "--dir", "<ROOT>/elsewhere", "--language", "de"}, {},
     {" INFO Uninstalling old configuration", " INFO Installing new configuration", kFinished}, 0,
     Entry::Kept, Launch::None, false, patched_in_place},
    {"NextPatchLogsEachWarning", Given::InstalledByNormalBuild, Build::NextPatch, {"--silent", "--accept-eula", "y"},
     {{"INSTALLER_DEMO_DESKTOP_RUNTIME_EXIT_CODE", "3010"}},
     {" INFO Installing new configuration",
      " WARN …: windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 …: 3010",
      kFinished},
     0, Entry::Kept, Launch::None, false},
    {"NextPatchWithoutLicence", Given::InstalledByNormalBuild, Build::NextPatch, {"--silent"}, {},
     {kLicenceWarning, "ERROR Error while running installer: Missing term and condition for silent installer"}, 1,
     Entry::Kept, Launch::None, true},
    {"NextPatchWithAWrongLicenceKey", Given::InstalledByNormalBuild, Build::NextPatch,
     {"--silent", "--accept-eula", "x"}, {},
     {kLicenceWarning, "ERROR Error while running installer: Missing term and condition for silent installer"}, 1,
     Entry::Kept, Launch::None, true},
    {"NextPatchWhileExplorerHoldsABinary", Given::InstalledExplorerHoldsBinary, Build::NextPatch,
     {"--silent", "--accept-eula", "y"}, {},
     {" INFO Uninstalling old configuration",
      "ERROR Error while running installer: Windows Explorer found in running processes"},
     1, Entry::Kept, Launch::None, false, nothing_new_installed},
    // The product registry cannot be written: the patch fails after the copy of
    // its installer was complete.
    {"NextPatchFailingAfterItsInstallerCopy", Given::InstalledByNormalBuild, Build::NextPatch,
     {"--silent", "--accept-eula", "y"}, {{"INSTALLER_FAULTS", "registry.commit=5"}},
     {" INFO Installing new configuration", "ERROR Error while running installer: …"}, 1, Entry::Kept,
     Launch::None, false, uninstalled_through_the_named_copy},
    {"CleanOfAMissingFolder", Given::EntryMissingFolder, Build::Normal, {"--silent"}, {},
     {"ERROR Error while reading installation path: …", kDeleteEntry, kFinished}, 0, Entry::Gone, Launch::None,
     false},
    {"CleanWithoutRecord", Given::EntryAndFolderWithoutRecord, Build::Normal, {"--silent", "-u"}, {},
     {"ERROR Error while reading installation configuration: …", kDeleteEntry, kFinished}, 0, Entry::Gone,
     Launch::CanonicalFolder, false, clean_lines_in_span},
    {"CleanWhenTheEntryCannotBeDeleted", Given::EntryAndFolderWithoutRecord, Build::Normal, {"--silent", "-u"},
     {{"INSTALLER_FAULTS", "registry.delete_tree=5"}},
     {kDeleteEntry, "ERROR run: Could not clean uninstall key: IO Error: Access is denied. (os error 5)",
      "ERROR Error while running installer: IO Error: Access is denied. (os error 5)"},
     1, Entry::Kept, Launch::None, true},
    // The span is entered whatever the level.
    {"CleanAtTheErrorLevelKeepsItsSpan", Given::EntryAndFolderWithoutRecord, Build::Normal,
     {"--silent", "-u", "--log-level", "error"}, {{"INSTALLER_FAULTS", "registry.delete_tree=5"}},
     {"ERROR run: Could not clean uninstall key: IO Error: Access is denied. (os error 5)",
      "ERROR Error while running installer: IO Error: Access is denied. (os error 5)"},
     1, Entry::Kept, Launch::None, true, clean_lines_in_span},
    {"CleanOfAForeignRecord", Given::InstalledForeignRecord, Build::Normal, {"--silent", "-u"}, {},
     {"ERROR Error while reading installation configuration: …", kDeleteEntry, kFinished}, 0, Entry::Gone,
     Launch::CanonicalFolder, false, nothing_outside_deleted},
    {"CleanOfARecordWithAProgramDataResource", Given::InstalledProgramDataResource, Build::Normal,
     {"--silent", "-u"}, {},
     {"ERROR Error while reading installation configuration: …lies outside the installation directory and the "
      "release's folders…",
      kDeleteEntry, kFinished},
     0, Entry::Gone, Launch::CanonicalFolder, false, other_vendor_file_kept},
    {"CleanOfALocationWithAQuote", Given::EntryWithAQuoteInItsLocation, Build::Normal, {"--silent", "-u"}, {},
     {"ERROR Error while reading installation configuration: …", kDeleteEntry,
      "ERROR Could not execute post uninstall Windows API: …holds a character…", kFinished},
     0, Entry::Gone, Launch::None, false, hostile_location_starts_no_script},
    // The record reads back: the clean's script still takes the copy that no
    // entry names any more.
    {"CleanOfAnEntryWithoutPatch", Given::InstalledWithoutPatch, Build::Normal, {"--silent", "-u"}, {},
     {"ERROR Error while reading the installation patch: …", kDeleteEntry, kFinished}, 0, Entry::Gone,
     Launch::CanonicalFolder, false, installation_kept_and_its_copy_removed},
    {"CleanOfAnEntryWithoutPatchByTheMainCommand", Given::InstalledWithoutPatch, Build::Normal,
     {"--silent", "--accept-eula", "y"}, {},
     {"ERROR Error while reading the installation patch: …", kDeleteEntry, kFinished}, 0, Entry::Gone,
     Launch::CanonicalFolder, false, installation_kept_and_its_copy_removed},
    {"CleanOfAnEntryWithATextPatch", Given::InstalledWithATextPatch, Build::Normal, {"--silent", "-u"}, {},
     {"ERROR Error while reading the installation patch: …", kDeleteEntry, kFinished}, 0, Entry::Gone,
     Launch::CanonicalFolder, false, installation_kept_and_its_copy_removed},
};

INSTANTIATE_TEST_SUITE_P(Rows, PatchProcess, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace installer
