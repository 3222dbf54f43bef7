/*
 * Runs the machine_show program as a child process on a test machine root and checks its listing
 * of registry keys and values, firewall rules and access grants. The tests fill the registry,
 * firewall and grant store through the platform layer, then compare the child's stdout, stderr and
 * exit status with exact text. They cover how each value type prints, a sub-tree looked up with a
 * short, case-insensitive hive name, quoting of names that hold line breaks, transacted writes
 * seen only after commit, and the --root checks with the provision command.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/utf16.hpp"
#include "platform/firewall.hpp"
#include "platform/registry.hpp"
#include "platform/system_programs.hpp"
#include "support/child_process.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;
namespace fw = platform::firewall;

// The program's path comes from a build-time definition.
const std::filesystem::path kShow = INSTALLER_MACHINE_SHOW;

// Encodes text as UTF-16LE with a trailing NUL unit, the form string registry data takes; "x"
// gives four bytes.
std::vector<std::uint8_t> sz(std::string_view text) {
  auto units = utf16_from_utf8(text);
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

class MachineShow : public testing::MachineRootTest {
 protected:
  testing::ChildResult show(const std::vector<std::string>& args) {
    return testing::run_child(kShow, args);
  }
};

TEST_F(MachineShow, PrintsTheRegistryFirewallRulesAndAccessGrantsStably) {
  auto key = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Quindle\\Common\\LastInstalled",
                             reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  // The values below cover each value type plus two malformed ones, a DWORD of two bytes and a
  // string without its terminator, which print as raw hex instead of being decoded; the unnamed
  // value prints as @.
  const auto set = [&](std::string_view name, reg::ValueType type, std::vector<std::uint8_t> data) {
    ASSERT_TRUE(reg::set_value(key->key, name, type, data)) << name;
  };
  set("name", reg::ValueType::Sz, sz("Pellora \"2026\""));
  set("major", reg::ValueType::Dword, {0xEA, 0x07, 0, 0});
  set("BIG", reg::ValueType::DwordBigEndian, {0, 0, 0, 1});
  set("size", reg::ValueType::Qword, {0, 0, 0, 0, 1, 0, 0, 0});
  set("", reg::ValueType::ExpandSz, sz("%TEMP%"));
  set("list", reg::ValueType::MultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  set("blob", reg::ValueType::Binary, {0xDE, 0xAD});
  set("short", reg::ValueType::Dword, {1, 2});
  set("unterminated", reg::ValueType::Sz, {'x', 0});
  // An empty key under the current user shows that both hives are listed and that a key without
  // values still gets its header.
  ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, "SOFTWARE\\Classes\\.qdl", reg::kKeyAllAccess));

  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  // Fields left unset print as the rule's defaults, such as direction 1 (in) and action 1 (allow).
  fw::Rule rule = *fw::create_rule();
  rule.name = "Example";
  rule.description = "Remote access";
  rule.protocol = fw::kProtocolTcp;
  rule.local_ports = "8080";
  rule.application_name = "/opt/app.exe";
  rule.enabled = true;
  ASSERT_TRUE(rules->add(rule));
  // A grant is listed while its file is there.
  const std::string ini = (root() / "app.ini").string();
  std::ofstream(ini) << "[app]\n";
  ASSERT_TRUE(platform::record_access_grant({ini, "*S-1-5-32-545", "(D,GW,GR,GE)"}));

  const auto result = show({});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string out = result.out;
  // The ini path depends on the temporary root, so its quoted form is swapped for a fixed token
  // before comparing.
  if (auto at = out.find("\"" + ini + "\""); at != std::string::npos) out.replace(at, ini.size() + 2, "\"<INI>\"");
  // Keys print parents first, siblings sorted by name, each header followed by its values and a
  // blank line; keys the test did not create come from the prepared machine root.
  EXPECT_EQ(out, R"(== Registry ==

[HKEY_LOCAL_MACHINE]

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall]

[HKEY_LOCAL_MACHINE\SOFTWARE\Quindle]

[HKEY_LOCAL_MACHINE\SOFTWARE\Quindle\Common]

[HKEY_LOCAL_MACHINE\SOFTWARE\Quindle\Common\LastInstalled]
"name" = REG_SZ "Pellora \"2026\""
"major" = REG_DWORD 0x000007ea (2026)
"BIG" = REG_DWORD_BIG_ENDIAN 0x00000001 (1)
"size" = REG_QWORD 0x0000000100000000 (4294967296)
@ = REG_EXPAND_SZ "%TEMP%"
"list" = REG_MULTI_SZ ["a", "b"]
"blob" = REG_BINARY hex: de ad
"short" = REG_DWORD hex: 01 02
"unterminated" = REG_SZ hex: 78 00

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node]

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft]

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows]

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion]

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall]

[HKEY_CURRENT_USER]

[HKEY_CURRENT_USER\SOFTWARE]

[HKEY_CURRENT_USER\SOFTWARE\Classes]

[HKEY_CURRENT_USER\SOFTWARE\Classes\.qdl]

== Firewall rules ==

Rule "Example"
  Description: "Remote access"
  ApplicationName: "/opt/app.exe"
  Protocol: 6 (TCP)
  LocalPorts: 8080
  Direction: 1 (in)
  Action: 1 (allow)
  Enabled: true

== Access grants ==

"<INI>" *S-1-5-32-545:(D,GW,GR,GE)

)");

  // The short, lowercase hive name and the mixed-case path still find the key, which prints under
  // its full, stored spelling.
  const auto sub_tree = show({"registry", "hkcu\\software\\CLASSES"});
  ASSERT_EQ(sub_tree.status, 0) << sub_tree.err;
  EXPECT_EQ(sub_tree.out,
            "[HKEY_CURRENT_USER\\SOFTWARE\\Classes]\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Classes\\.qdl]\n\n");
}

// A key name, value name and grant fields with embedded line breaks must not produce lines that
// look like headers or values of their own.
TEST_F(MachineShow, NamesWithLineBreaksCannotForgeLines) {
  auto key = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Evil\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forged]",
                             reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(reg::set_value(key->key, "v\nforged = REG_SZ \"x\"", reg::ValueType::Dword, std::vector<std::uint8_t>{1, 0, 0, 0}));
  const std::string granted = (root() / "a").string();  // a grant is listed while its file is there
  std::ofstream(granted) << "a";
  ASSERT_TRUE(platform::record_access_grant({granted, "*S-1-5-32-545\n\"/etc\" Everyone", "(F)\n"}));
  const auto out = show({"all"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forged]"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("\nforged"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("\n\"/etc\""), std::string::npos) << out.out;
  // Such a name is printed quoted, with \n and backslashes escaped, so the whole key stays on one
  // header line.
  EXPECT_NE(out.out.find("[\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Evil\\n[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Forged]\"]\n"),
            std::string::npos)
      << out.out;
  // Grant fields that need it are quoted and escaped the same way.
  EXPECT_NE(out.out.find("\"" + granted + "\" \"*S-1-5-32-545\\n\\\"/etc\\\" Everyone\":\"(F)\\n\"\n"), std::string::npos)
      << out.out;
}

TEST_F(MachineShow, ShowsATransactionsWritesOnlyAfterItsCommit) {
  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  auto key = reg::create_key_transacted(reg::Hive::LocalMachine, "SOFTWARE\\Pending", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(key);
  ASSERT_TRUE(reg::set_value(key->key, "v", reg::ValueType::Sz, sz("x")));

  const auto before = show({"registry", "HKLM\\SOFTWARE\\Pending"});
  // Before commit the key is not visible outside the transaction: exit status 1 and the system's
  // not-found message on stderr.
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.err,
            "machine_show: cannot open HKLM\\SOFTWARE\\Pending: The system cannot find the file "
            "specified. (error 2)\n");
  ASSERT_TRUE(txn->commit());
  const auto after = show({"registry", "HKLM\\SOFTWARE\\Pending"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pending]\n\"v\" = REG_SZ \"x\"\n\n");

  // A transaction that is dropped shows nothing, ever.
  {
    auto dropped = reg::create_transaction();
    ASSERT_TRUE(dropped);
    // The transaction leaves scope without a commit.
    ASSERT_TRUE(reg::create_key_transacted(reg::Hive::LocalMachine, "SOFTWARE\\Dropped", reg::kKeyAllAccess, *dropped));
  }
  EXPECT_EQ(show({"registry", "HKLM\\SOFTWARE\\Dropped"}).status, 1);
}

TEST_F(MachineShow, RefusesAMissingRootAndProvisionsOnRequest) {
  const auto missing = root() / "nowhere";
  const auto result = show({"--root", missing.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "machine_show: no machine root at " + missing.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(missing));  // looking makes nothing
  // An unknown command also exits with 1.
  EXPECT_EQ(show({"frobnicate"}).status, 1);

  // provision creates the root, with system programs in its system folder.
  const auto provisioned = show({"--root", missing.string(), "provision"});
  ASSERT_EQ(provisioned.status, 0) << provisioned.err;
  EXPECT_TRUE(std::filesystem::exists(platform::system_folder(missing) / "msiexec.exe"));
  const auto empty = show({"--root", missing.string(), "firewall"});
  // A fresh root has no rules, which prints a placeholder line.
  EXPECT_EQ(empty.out, "(no firewall rules)\n\n");
}

}  // namespace
}  // namespace installer
