// Firewall rules of an installation record, added to and removed from the
// machine root's firewall.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "firewall.hpp"
#include "platform/faults.hpp"
#include "platform/firewall.hpp"
#include "platform/process.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace fw = platform::firewall;

// Log target whose messages the tests compare in full and in order.
constexpr std::string_view kTarget = "installer::firewall";

class FirewallRulesTest : public testing::MachineRootTest {
 protected:
  // An entry for a program that exists (made here) below the root.
  FirewallEntry entry(const std::string& name, const std::string& port, const std::string& program) {
    // The program path may contain "..", as in "bin/../server.exe". The file is created under the
    // root so that canonicalizing the entry succeeds.
    const fs::path exe = root() / "inst" / program;
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "program";
    // Every entry gets the description "rule <name>" and the same product, which the debug text in
    // the log repeats.
    return FirewallEntry{exe, port, name, "rule " + name, Product::Pellora};
  }

  static InstallConfig config_of(std::vector<FirewallEntry> entries) {
    InstallConfig config;
    config.firewall_entries = std::move(entries);
    return config;
  }

  // Opens a fresh handle on each call, so the list reflects what the code under test left behind.
  static std::vector<fw::Rule> rules() {
    auto opened = fw::open_rules();
    EXPECT_TRUE(opened);
    auto list = opened->list();
    EXPECT_TRUE(list);
    return *list;
  }

  // What the inspection tool prints of the firewall.
  static std::string shown() {
    // Runs the inspection program and returns its standard output. It returns an empty string if
    // the program could not run.
    platform::ProcessOptions options;
    options.program = INSTALLER_MACHINE_SHOW;
    options.arguments = {"firewall"};
    auto run = platform::run_process(options);
    EXPECT_TRUE(run);
    return run ? run->stdout_bytes : std::string();
  }

  // Keeps only Error-level messages, so the tests can check that removing absent rules is not
  // treated as an error.
  static std::vector<std::string> errors(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& e : log.events()) {
      if (e.level == LogLevel::Error) out.push_back(e.message);
    }
    return out;
  }
};

TEST_F(FirewallRulesTest, AddsOneInboundTcpAllowRuleAndRemovesIt) {
  const std::string before = shown();
  // The root starts with no rules. Comparing the final output against this text shows that removal
  // leaves the firewall as it was found.
  EXPECT_NE(before.find("(no firewall rules)"), std::string::npos);
  const InstallConfig config = config_of({entry("Example", "8080", "bin/../server.exe")});

  LogCapture log;
  ASSERT_TRUE(add_firewall_rules(config));
  // The log prints the whole entry in a debug form, with the executable as given, ".." included.
  const std::string debug =
      "FirewallEntry { executable: \"" + (root() / "inst" / "bin/../server.exe").string() +
      "\", port: \"8080\", name: \"Example\", description: \"rule Example\", product: Some(Pellora) }";
  EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"Install firewall rules",
                                                             "Setting up firewall for " + debug,
                                                             "Add firewall rule Example for 8080"}));
  fw::Rule expected;
  expected.name = "Example";
  expected.description = "rule Example";
  // The rule stores the canonical program path. The ".." is resolved and the root is canonicalized
  // too, so "inst/bin/../server.exe" becomes "<canonical root>/inst/server.exe".
  expected.application_name = (fs::canonical(root()) / "inst" / "server.exe").string();
  expected.protocol = fw::kProtocolTcp;
  expected.local_ports = "8080";
  expected.direction = fw::kDirectionIn;
  expected.action = fw::kActionAllow;
  expected.enabled = true;
  // One inbound TCP allow rule, enabled, with the port string passed through unchanged.
  EXPECT_EQ(rules(), std::vector<fw::Rule>{expected});

  remove_firewall_rules(config);
  EXPECT_TRUE(rules().empty());
  EXPECT_EQ(shown(), before);
}

TEST_F(FirewallRulesTest, EmptyListsOnlyLog) {
  LogCapture log;
  // With no entries both calls still succeed, and each logs only its heading line.
  ASSERT_TRUE(add_firewall_rules(config_of({})));
  remove_firewall_rules(config_of({}));
  EXPECT_EQ(log.messages(kTarget),
            (std::vector<std::string>{"Install firewall rules", "Removing firewall rules"}));
}

TEST_F(FirewallRulesTest, TheFirstFailureStopsAndEarlierRulesStay) {
  {
    // The injected HRESULT fails the add of the second entry, as the single rule left afterwards
    // shows.
    platform::faults::ScopedFault fault("firewall.add", static_cast<std::int32_t>(0x80070005u), 1, 1);
    auto added = add_firewall_rules(
        config_of({entry("First", "80", "a.exe"), entry("Second", "81", "b.exe"), entry("Third", "82", "c.exe")}));
    // add_firewall_rules stops at the failure and returns it as Error::Windows carrying the
    // injected HRESULT. No rule is left for the third entry.
    ASSERT_FALSE(added);
    const auto* windows = added.error().get<Error::Windows>();
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->error.code, static_cast<std::int32_t>(0x80070005u));
  }
  // Nothing is rolled back: the rule added before the failure stays.
  const auto after = rules();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "First");

  FirewallEntry missing = entry("Missing", "90", "missing.exe");
  // With the executable deleted, canonicalizing it fails before any firewall call. The error is
  // FileCanonicalize carrying the path as given.
  fs::remove(missing.executable);
  LogCapture log;
  auto added = add_firewall_rules(config_of({missing}));
  ASSERT_FALSE(added);
  const auto* canonicalize = added.error().get<Error::FileCanonicalize>();
  ASSERT_NE(canonicalize, nullptr);
  EXPECT_EQ(canonicalize->path, missing.executable);
  const auto messages = log.messages(kTarget);
  // Only the heading and "Setting up firewall" are logged. "Add firewall rule" never appears,
  // because the failure came before the add.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].starts_with("Setting up firewall for ")) << messages[1];
  EXPECT_EQ(rules().size(), 1u);
}

TEST_F(FirewallRulesTest, RemovalTakesEveryRuleOfTheNameAndGoesOnAfterFailures) {
  const FirewallEntry shared = entry("Shared", "80", "a.exe");
  // Two entries share the name "Shared" but have different ports and programs. Rules are keyed by
  // name, so both count as "Shared".
  ASSERT_TRUE(add_firewall_rules(config_of({shared, entry("Shared", "81", "b.exe"), entry("Other", "82", "c.exe")})));
  ASSERT_EQ(rules().size(), 3u);

  LogCapture log;
  // Removal works by name, so the shared entry takes both "Shared" rules. "Nobody" has no rule at
  // all, yet its removal logs no error.
  remove_firewall_rules(config_of({entry("Nobody", "1", "n.exe"), shared}));
  ASSERT_EQ(rules().size(), 1u);
  EXPECT_EQ(rules()[0].name, "Other");
  EXPECT_TRUE(errors(log).empty());
  const auto messages = log.messages(kTarget);
  // An entry without a rule still gets two log lines that name it.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("Nobody") != std::string::npos; }),
            2);

  // The policy cannot be opened for the first entry: logged, the second goes on.
  const FirewallEntry other = entry("Other", "82", "c.exe");
  LogCapture failing;
  {
    // The fault fails the first policy creation, so the first entry's removal fails. The second
    // entry is still removed.
    platform::faults::ScopedFault fault("firewall.create_policy", static_cast<std::int32_t>(0x80070005u), 1);
    remove_firewall_rules(config_of({shared, other}));
  }
  EXPECT_TRUE(rules().empty());
  const auto logged = errors(failing);
  ASSERT_EQ(logged.size(), 1u);
  // The error names the whole entry and appends the Windows error with its message.
  EXPECT_TRUE(logged[0].starts_with("Could not uninstall firewall rule for FirewallEntry { executable: "))
      << logged[0];
  EXPECT_TRUE(logged[0].ends_with(": Windows API: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }"))
      << logged[0];
}

TEST_F(FirewallRulesTest, ARuleThatStaysAfterItsRemovalEndsTheLoop) {
  const FirewallEntry stuck = entry("Stuck", "80", "a.exe");
  const FirewallEntry next = entry("Next", "81", "b.exe");
  ASSERT_TRUE(add_firewall_rules(config_of({stuck, next})));
  LogCapture log;
  {
    // Every removal of "Stuck" reports success and removes nothing; the
    // removals of the second entry go through.
    platform::faults::ScopedFault fault("firewall.remove", 0, 1000);
    // Removal repeats while the look-up still finds the rule. Here the rule never goes away, so
    // the loop has to end by itself and report an error instead of spinning.
    remove_firewall_rules(config_of({stuck, next}));
  }
  const auto left = rules();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "Stuck");
  const auto logged = errors(log);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Could not uninstall firewall rule for FirewallEntry { ")) << logged[0];
  // The stuck rule is reported with a "rule still present" error, while "Next" is removed
  // regardless.
  EXPECT_TRUE(logged[0].ends_with("name: \"Stuck\", description: \"rule Stuck\", product: Some(Pellora) }: "
                                  "Windows API: Error { code: HRESULT(0x80004005), message: \"rule still present\" }"))
      << logged[0];
}

}  // namespace
}  // namespace installer
