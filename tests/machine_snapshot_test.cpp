/*
 * Tests machine snapshots: text listings of the registry, firewall rules, access grants and the
 * files under the machine root, taken in-process. changed_lines turns two listings into the lines
 * removed and added, so a test can state exactly what a set of changes shows; file_summary picks a
 * file's size and digest out of a listing. Further tests cover the order and escaping of the file
 * listing, an empty and a missing root, errors that come after partial output, and that
 * machine_show prints the same file listing.
 */
#include "platform/machine_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf16.hpp"
#include "platform/firewall.hpp"
#include "platform/registry.hpp"
#include "platform/system_programs.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace fw = platform::firewall;

using testing::write_file;

// Text as UTF-16LE with a trailing NUL unit, as string registry values hold it.
std::vector<std::uint8_t> sz(std::string_view text) {
  auto units = utf16_from_utf8(text);
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

// The lines of `after` that `before` lacks ("+ ...") and those of `before`
// that `after` lacks ("- ..."), each kind in the order of its text.
std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
  // Per distinct line, how many more times it occurs in after than in before, so repeated lines
  // cancel one for one rather than as a set.
  std::map<std::string, int> count;
  const auto tally = [&](const std::string& text, int sign) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) count[line] += sign;
  };
  tally(after, 1);
  tally(before, -1);
  std::vector<std::string> out;
  // A line is marked each time it is met while its count is still on that side of zero, and the
  // count moves back toward zero; a line twice in after and once in before is marked once.
  const auto collect = [&](const std::string& text, bool added, const char* mark) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      int& n = count[line];
      if (added ? n > 0 : n < 0) {
        out.push_back(mark + line);
        n += added ? -1 : 1;
      }
    }
  };
  // Removed lines come first, then added ones, each in the order of its own text.
  collect(before, false, "- ");
  collect(after, true, "+ ");
  return out;
}

// A failed snapshot fails the test, but an empty snapshot is returned so the test can go on.
platform::MachineSnapshot snapshot() {
  auto taken = platform::take_machine_snapshot();
  EXPECT_TRUE(taken) << (taken ? "" : taken.error());
  return taken ? *taken : platform::MachineSnapshot{};
}

// What the listing says of a file: its size and digest.
std::string file_summary(const std::string& files, const std::string& path) {
  // The closing quote and space end the name, so a path that is a prefix of another cannot match.
  const std::string start = "file \"" + path + "\" ";
  const auto at = files.find(start);
  if (at == std::string::npos) return "<not listed>";
  // On a last line without a newline, find gives npos and substr takes the rest of the text.
  return files.substr(at + start.size(), files.find('\n', at) - at - start.size());
}

class MachineSnapshotTest : public testing::MachineRootTest {};

TEST_F(MachineSnapshotTest, ShowsExactlyWhatChangedBetweenTwoSnapshots) {
  write_file(root() / "Program Files" / "App" / "app.exe", "program one");
  write_file(root() / "Program Files" / "App" / "app.ini", "[a]\n");
  write_file(root() / "Program Files" / "App" / "old.txt", "old");
  fs::create_directories(root() / "Windows" / "Temp");
  ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Quindle", reg::kKeyAllAccess));
  const auto before = snapshot();
  // Two snapshots of an unchanged machine must be equal, or no diff could be trusted.
  EXPECT_EQ(before, snapshot()) << "a snapshot of an unchanged machine is the same every time";

  auto key = reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Quindle", reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(reg::set_value(*key, "Version", reg::ValueType::Sz, sz("1.0")));
  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  fw::Rule rule = *fw::create_rule();
  rule.name = "App";
  rule.application_name = "C:\\App\\app.exe";
  ASSERT_TRUE(rules->add(rule));
  ASSERT_TRUE(platform::record_access_grant({"C:\\App\\app.ini", "*S-1-5-32-545", "(F)"}));
  write_file(root() / "Program Files" / "App" / "app.exe", "program two");  // same size, new content
  fs::remove(root() / "Program Files" / "App" / "old.txt");
  write_file(root() / "Windows" / "Temp" / "setup.log", "");
  // A relative link is listed with its target, not followed.
  fs::create_symlink("App/app.exe", root() / "Program Files" / "current");
  const auto after = snapshot();

  // Each change shows only in its own part: the registry gains one value line.
  EXPECT_EQ(changed_lines(before.registry, after.registry),
            (std::vector<std::string>{"+ \"Version\" = REG_SZ \"1.0\""}));
  // The placeholder goes and the rule appears, its unset fields printed as defaults: an empty
  // description, protocol 256 (any), ports *, direction in, action allow, disabled.
  EXPECT_EQ(changed_lines(before.firewall_rules, after.firewall_rules),
            (std::vector<std::string>{"- (no firewall rules)", "+ Rule \"App\"", "+   Description: \"\"",
                                      "+   ApplicationName: \"C:\\\\App\\\\app.exe\"", "+   Protocol: 256 (any)",
                                      "+   LocalPorts: *", "+   Direction: 1 (in)", "+   Action: 1 (allow)",
                                      "+   Enabled: false"}));
  EXPECT_EQ(changed_lines(before.access_grants, after.access_grants),
            (std::vector<std::string>{"- (no access grants)", "+ \"C:\\\\App\\\\app.ini\" *S-1-5-32-545:(F)"}));

  const auto files = changed_lines(before.files, after.files);
  // app.exe counts as removed and added because its digest changed, old.txt is removed, and
  // setup.log and the link are added; Temp existed before, so no folder line changes.
  ASSERT_EQ(files.size(), 5u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[0].starts_with("- file \"Program Files/App/app.exe\" 11 ")) << files[0];
  EXPECT_TRUE(files[1].starts_with("- file \"Program Files/App/old.txt\" 3 ")) << files[1];
  EXPECT_TRUE(files[2].starts_with("+ file \"Program Files/App/app.exe\" 11 ")) << files[2];
  EXPECT_EQ(files[3], "+ link \"Program Files/current\" -> \"App/app.exe\"");
  EXPECT_TRUE(files[4].starts_with("+ file \"Windows/Temp/setup.log\" 0 ")) << files[4];
  // Both lines give size 11, so only the digest tells them apart.
  EXPECT_NE(files[0].substr(2), files[2].substr(2)) << "the content digest tells the new content apart";

  // The full text joins the parts, each under its own heading.
  const std::string text = after.text();
  EXPECT_TRUE(text.starts_with("== Registry ==\n\n[HKEY_LOCAL_MACHINE]\n")) << text;
  for (const char* heading : {"\n== Firewall rules ==\n\n", "\n== Access grants ==\n\n", "\n== Files ==\n\n"}) {
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
}

TEST_F(MachineSnapshotTest, ListsFoldersBeforeTheirContentAndLeavesOutOnlyTheStore) {
  // Creating a key opens the store, so machine.db exists at the root while the listing is taken.
  ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, "SOFTWARE\\X", reg::kKeyAllAccess));  // the store is open
  ASSERT_TRUE(fs::exists(root() / "machine.db"));
  write_file(root() / "a" / "b", "same");
  write_file(root() / "a.txt", "same");
  write_file(root() / "a" / "machine.db", "");       // a store name below the root is a file like any other
  write_file(root() / "machine.db.bak", "x");
  write_file(root() / "odd\nfile forged \"x\" 0", "");  // a name that would start a line of its own
  const auto snap = snapshot();

  std::vector<std::string> lines;
  std::istringstream in(snap.files);
  for (std::string line; std::getline(in, line);) {
    // Cuts the last two space-separated fields, size and digest, off each file line; spaces inside
    // the escaped odd name come before them.
    if (line.starts_with("file ")) line.resize(line.rfind(' ', line.rfind(' ') - 1));  // without size and digest
    lines.push_back(line);
  }
  // Folders come before their contents, so a/b precedes a.txt even though '.' sorts before '/';
  // only machine.db at the root is left out, the odd name stays on one line, and the final empty
  // string is the blank line that ends the part.
  EXPECT_EQ(lines, (std::vector<std::string>{"folder \"a\"", "file \"a/b\"", "file \"a/machine.db\"",
                                             "file \"a.txt\"", "file \"machine.db.bak\"",
                                             "file \"odd\\nfile forged \\\"x\\\" 0\"", ""}))
      << snap.files;
  // Equal contents have equal digests.
  EXPECT_EQ(file_summary(snap.files, "a/b"), file_summary(snap.files, "a.txt"));
  // 4 is the byte length of "same".
  EXPECT_TRUE(file_summary(snap.files, "a/b").starts_with("4 ")) << snap.files;
}

// A root with nothing in it prints a placeholder rather than an empty part.
TEST_F(MachineSnapshotTest, AnEmptyRootSaysSo) {
  std::string out;
  ASSERT_TRUE(platform::write_machine_files(out, root()));
  EXPECT_EQ(out, "(no files)\n\n");
}

TEST_F(MachineSnapshotTest, AMissingRootIsAnErrorAndIsNotMade) {
  const fs::path missing = root() / "nowhere";
  // Pointing the root at a path that does not exist makes the snapshot fail without creating it.
  platform::set_machine_root(missing);
  const auto taken = platform::take_machine_snapshot();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "no machine root at " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MachineSnapshotTest, AFailingPartGivesItsReasonAfterWhatWasWritten) {
  std::string out;
  const auto written = platform::write_registry_tree(out, "HKLM\\SOFTWARE\\Missing");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "cannot open HKLM\\SOFTWARE\\Missing: The system cannot find the file specified. (error 2)");
  // Nothing is written when the key itself cannot be opened.
  EXPECT_EQ(out, "");
  // A hive name that is not known fails before any key is opened.
  EXPECT_EQ(platform::write_registry_tree(out, "HKXX\\SOFTWARE").error(), "unknown hive in HKXX\\SOFTWARE");

  // The key itself opens, its first sub-key does not.
  platform::faults::ScopedFault denied("registry.open_key", 5, 1, 1);
  const auto partly = platform::write_registry_tree(out, "HKLM\\SOFTWARE");
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error(), "cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes: Access is denied. (error 5)");
  // The header of the key that did open stays in out, so a caller sees how far the walk got before
  // the error.
  EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n");
}

// The same file listing, written in the test process, must equal what the child prints for its
// files command.
TEST_F(MachineSnapshotTest, MachineShowPrintsTheFileListing) {
  write_file(root() / "Windows" / "Temp" / "x.tmp", "x");
  std::string expected;
  ASSERT_TRUE(platform::write_machine_files(expected, root()));
  const auto shown = testing::run_child(INSTALLER_MACHINE_SHOW, {"files"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, expected);
}

}  // namespace
}  // namespace installer
