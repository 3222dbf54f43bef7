/*
 * Exercises writing and removing the product's registry entries on a fresh machine root.
 * create_registries writes each configured key and value, putting UserRegistry entries into both
 * the machine and the current-user hive. Entries flagged VersionCheck are written only when the
 * version record under kLastInstalledPath lets this release take over; the record is then
 * rewritten to this release, and old explorer integration entries are searched for and
 * uninstalled. Writing is one transaction, so a bad number leaves nothing behind.
 * remove_registries deletes listed values and the keys they leave empty, keeps SkipUninstall keys,
 * and removes shared entries and the record only when the record names this release.
 */
#include "product_registry.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/system_programs.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"
#include "support/registry_seed.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;
using testing::key_exists;
using testing::seed_text;
using testing::seed_u32;
using testing::text_of;

constexpr reg::Hive kMachine = reg::Hive::LocalMachine;
constexpr reg::Hive kUser = reg::Hive::CurrentUser;
const std::string kOwn = "SOFTWARE\\Quindle\\Pellora\\2026.1";
const std::string kShared = "SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}";

// Builds one configured entry; product keeps its default unless set afterwards, as sample_config
// does for the first entry.
Registry entry(std::string path, std::vector<Flag> flags, std::vector<RegistryValue> values) {
  Registry r;
  r.path = std::move(path);
  r.flags = std::move(flags);
  r.values = std::move(values);
  return r;
}

// Values built here are always String typed; the number test sets its type directly.
RegistryValue text_value(std::string key, std::string value) {
  return {std::move(key), std::move(value), ValueType::String};
}

// The product's own key, a kept sub-key, and a shared entry in both hives.
InstallConfig sample_config() {
  InstallConfig c;
  // Writing kShared depends on the version record, while the other two entries are always written.
  c.registries.push_back(entry(kOwn, {}, {text_value("InstallationPath", "C:\\x")}));
  c.registries.back().product = Product::Pellora;
  c.registries.push_back(entry(kOwn + "\\SnapshotState", {Flag::SkipUninstall}, {text_value("", "0")}));
  c.registries.push_back(entry(kShared, {Flag::VersionCheck, Flag::UserRegistry},
                               {text_value("", "Handler"), text_value("AppID", "{x}")}));
  return c;
}

// Seeds the version record in the machine hive under lowercase value names; with_priority false
// leaves out the priority value, which makes reading the record fail with not found.
void seed_owner(std::string name, std::uint32_t major, std::uint32_t minor, std::uint32_t priority,
                bool with_priority = true) {
  seed_text(kMachine, kLastInstalledPath, "name", name);
  seed_u32(kMachine, kLastInstalledPath, "major", major);
  seed_u32(kMachine, kLastInstalledPath, "minor", minor);
  if (with_priority) seed_u32(kMachine, kLastInstalledPath, "priority", priority);
}

class ProductRegistry : public testing::MachineRootTest {};

// Each case starts from a fresh root, so a record written by one case cannot decide the next.
TEST_F(ProductRegistry, VersionCheckDecidesTheSharedEntries) {
  struct Case {
    std::string label;
    std::optional<InstalledVersion> owner;
    bool with_priority;
    bool shared_written;
    std::string log_line;
  };
  // Outcomes: no record, or the same release, lets the shared entry be written. A higher minor of
  // 2026, or any nonzero priority even on an older version, keeps it out. A record without
  // priority cannot be read; it also keeps the entry out and logs the read error.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, true,
       "InstallerVersion does not exist in SOFTWARE\\Quindle\\Common\\LastInstalled"},
      {"reinstall", InstalledVersion{"Pellora", 2026, 1, 0}, true, true,
       "Found version: InstalledVersion { name: \"Pellora\", major: 2026, minor: 1, priority: 0 }"},
      {"newer", InstalledVersion{"Other", 2026, 2, 0}, true, false, ""},
      {"priority", InstalledVersion{"Other", 2025, 3, 1}, true, false, ""},
      {"no priority", InstalledVersion{"Other", 2025, 3, 0}, false, false,
       "Could not retrieve common installed version: IO Error: The system cannot find the file "
       "specified. (os error 2)"},
  };
  for (const Case& c : cases) {
    testing::FreshMachineRoot fresh;
    if (c.owner) seed_owner(c.owner->name, c.owner->major, c.owner->minor, c.owner->priority, c.with_priority);
    LogCapture log;
    ASSERT_TRUE(create_registries(sample_config())) << c.label;
    EXPECT_EQ(text_of(kMachine, kOwn, "InstallationPath"), "C:\\x") << c.label;
    EXPECT_EQ(key_exists(kMachine, kShared), c.shared_written) << c.label;
    EXPECT_EQ(key_exists(kUser, kShared), c.shared_written) << c.label;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.label;
    }
    // Value names match regardless of letter case, so this finds the value seeded as name.
    const std::string owner_name = text_of(kMachine, kLastInstalledPath, "Name");
    if (c.shared_written) {
      // Once the shared entry is written, the record is rewritten to this release, whatever name
      // stood there before.
      auto record = read_last_installed(kLastInstalledPath, false);
      ASSERT_TRUE(record) << c.label;
      EXPECT_EQ(*record, this_release_version()) << c.label;
    } else {
      EXPECT_EQ(owner_name, c.owner->name) << c.label;  // the owner's record stays
    }
  }
}

// Without any VersionCheck entry, the record is neither read nor written and no old integration is
// searched for.
TEST_F(ProductRegistry, NoVersionCheckTouchesNoVersionRecord) {
  InstallConfig c;
  c.registries.push_back(entry(kOwn, {}, {text_value("a", "b")}));
  LogCapture log;
  ASSERT_TRUE(create_registries(c));
  EXPECT_FALSE(key_exists(kMachine, kLastInstalledPath));
  EXPECT_TRUE(log.messages("installer::explorer_integration::registryfunctions").empty());
  for (const auto& m : log.messages()) EXPECT_FALSE(m.starts_with("get last installed")) << m;
}

TEST_F(ProductRegistry, NumberValues) {
  struct Case {
    ValueType type;
    std::string text;
    // An empty stored value means the call is expected to fail with ParseInt and exactly this
    // error text.
    std::optional<reg::Value> stored;  // nothing: the call fails with ParseInt
    std::string error;
  };
  // Parsing accepts one leading plus followed by decimal digits only. Empty text, a sign alone, a
  // minus and a leading space all fail, and 4294967296 fits U64 as a Qword but overflows U32.
  const std::vector<Case> cases = {
      {ValueType::U32, "+7", reg::Value{reg::ValueType::Dword, dword_bytes(7)}, ""},
      {ValueType::U32, "4294967295", reg::Value{reg::ValueType::Dword, dword_bytes(0xFFFFFFFF)}, ""},
      {ValueType::U64, "4294967296", reg::Value{reg::ValueType::Qword, qword_bytes(4294967296ull)}, ""},
      {ValueType::U32, "4294967296", std::nullopt, "Parse Int Error: number too large to fit in target type"},
      {ValueType::U64, "18446744073709551616", std::nullopt, "Parse Int Error: number too large to fit in target type"},
      {ValueType::U32, "", std::nullopt, "Parse Int Error: cannot parse integer from empty string"},
      {ValueType::U32, "-1", std::nullopt, "Parse Int Error: invalid digit found in string"},
      {ValueType::U32, "+", std::nullopt, "Parse Int Error: invalid digit found in string"},
      {ValueType::U32, " 1", std::nullopt, "Parse Int Error: invalid digit found in string"},
      // The first problem from the left decides.
      {ValueType::U32, "99999999999x", std::nullopt, "Parse Int Error: number too large to fit in target type"},
      {ValueType::U32, "9x99999999999", std::nullopt, "Parse Int Error: invalid digit found in string"},
  };
  for (const Case& c : cases) {
    testing::FreshMachineRoot fresh;
    InstallConfig config = sample_config();
    // The number entry comes after the sample entries, so a failure here shows whether the writes
    // already made are rolled back.
    config.registries.push_back(entry("SOFTWARE\\Quindle\\Numbers", {}, {{"n", c.text, c.type}}));
    auto r = create_registries(config);
    if (c.stored) {
      ASSERT_TRUE(r) << c.text;
      auto key = reg::open_key(kMachine, "SOFTWARE\\Quindle\\Numbers", reg::kKeyRead);
      ASSERT_TRUE(key);
      // value_or with an empty Value keeps a missing value from matching the expected one.
      EXPECT_EQ(reg::query_value(*key, "n").value_or(reg::Value{}), *c.stored) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().is<Error::ParseInt>());
      EXPECT_EQ(fmt_error(r.error()), c.error) << c.text;
      // Everything written before the value is gone with the transaction.
      EXPECT_FALSE(key_exists(kMachine, kOwn)) << c.text;
      EXPECT_FALSE(key_exists(kMachine, kShared)) << c.text;
      EXPECT_FALSE(key_exists(kMachine, kLastInstalledPath)) << c.text;
    }
  }
}

TEST_F(ProductRegistry, InvalidPathsAreRefused) {
  // Refused forms: empty, a leading separator, an empty segment between two separators, and a
  // trailing separator.
  for (std::string path : {"", "\\SOFTWARE\\x", "SOFTWARE\\\\x", "SOFTWARE\\x\\"}) {
    InstallConfig c = sample_config();
    c.registries.push_back(entry(path, {}, {}));
    auto r = create_registries(c);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().is<Error::ConfigurationError>());
    EXPECT_EQ(fmt_error(r.error()).find("Invalid registry path: " + debug_quote(path)) != std::string::npos, true)
        << fmt_error(r.error());
    // The bad entry comes last, yet kOwn is absent, so nothing from the configuration is left
    // written.
    EXPECT_FALSE(key_exists(kMachine, kOwn));
  }
  // Removal skips them with a line and removes the rest.
  ASSERT_TRUE(create_registries(sample_config()));
  InstallConfig c = sample_config();
  // The empty path is placed first to show that removal goes on after it; the log line prints the
  // empty path between "registry" and the colon.
  c.registries.insert(c.registries.begin(), entry("", {}, {}));
  LogCapture log;
  remove_registries(c);
  EXPECT_TRUE(log.contains("Could not delete registry : invalid registry path"));
  EXPECT_FALSE(key_exists(kMachine, kShared));
  // Only listed keys go; their parent SOFTWARE remains.
  EXPECT_TRUE(key_exists(kMachine, "SOFTWARE"));
}

class OldExplorerIntegration : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    // System programs are provisioned so that the uninstaller can run for each entry found.
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }
  // Seeds an uninstall entry whose DisplayName marks it as the old integration; a publisher other
  // than the default makes the entry be left alone.
  static void qdei(std::string list, std::string name, std::string publisher = "Quindle") {
    seed_text(kMachine, list + "\\" + name, "Publisher", publisher);
    seed_text(kMachine, list + "\\" + name, "DisplayName", "QDEXPLORER INTEGRATION");
  }
};

// The 64-bit and the WOW6432Node 32-bit uninstall lists, both searched for old integration
// entries.
const std::string k64 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string k32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kCode64 = "{11111111-2222-3333-4444-555555555555}";
const std::string kCode32 = "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}";

TEST_F(OldExplorerIntegration, BothViewsAreUninstalledSixtyFourBitFirst) {
  qdei(k64, kCode64);
  qdei(k32, kCode32);
  qdei(k64, "{99999999-2222-3333-4444-555555555555}", "Someone else");
  LogCapture log;
  ASSERT_TRUE(create_registries(sample_config()));
  EXPECT_FALSE(key_exists(kMachine, k64 + "\\" + kCode64));
  EXPECT_FALSE(key_exists(kMachine, k32 + "\\" + kCode32));
  EXPECT_TRUE(key_exists(kMachine, k64 + "\\{99999999-2222-3333-4444-555555555555}"));
  // Both views are cleaned, 64-bit first, and the entry with another publisher stays; the 32-bit
  // search line ends in a separator, the 64-bit one does not.
  EXPECT_EQ(log.messages("installer::explorer_integration::registryfunctions"),
            (std::vector<std::string>{
                "Searching for QDEI in " + k64, "Found installed QDEI with ID " + kCode64,
                "QDEI was uninstalled", "Searching for QDEI in " + k32 + "\\",
                "Found installed QDEI with ID " + kCode32, "QDEI was uninstalled"}));
}

TEST_F(OldExplorerIntegration, AFailedRemovalIsLoggedAndTheInstallGoesOn) {
  qdei(k64, kCode64);
  qdei(k32, kCode32);
  // INSTALLER_FAULTS makes the uninstall return 1603.
  testing::ScopedEnv faults("INSTALLER_FAULTS", "msiexec.uninstall=1603");
  LogCapture log;
  ASSERT_TRUE(create_registries(sample_config()));
  EXPECT_TRUE(log.contains("QDEI uninstallation failed with code 1603"));
  EXPECT_TRUE(log.contains("Could not uninstall QDEI: " +
                           fmt_error(Error::UnexpectedReturnCode{kCode64, 1603})));
  EXPECT_FALSE(log.contains("Searching for QDEI in " + k32 + "\\"));  // stops at the failure
  // A failed uninstall neither fails create_registries nor stops the shared entry or the record
  // update.
  EXPECT_TRUE(key_exists(kMachine, kShared));
  EXPECT_EQ(read_last_installed(kLastInstalledPath, false).value_or(InstalledVersion{}),
            this_release_version());
}

TEST_F(OldExplorerIntegration, OnlyProductCodesReachTheInstaller) {
  // A sub-key name that is not a braced product code, here with a trailing switch, is logged and
  // kept, and is never passed to the uninstaller.
  qdei(k64, "not-a-code /qn");
  qdei(k64, kCode64);
  LogCapture log;
  ASSERT_TRUE(create_registries(sample_config()));
  EXPECT_TRUE(log.contains("QDEI entry not-a-code /qn is not a product code"));
  EXPECT_TRUE(key_exists(kMachine, k64 + "\\not-a-code /qn"));
  EXPECT_FALSE(key_exists(kMachine, k64 + "\\" + kCode64));
}

class RemoveRegistries : public testing::MachineRootTest {};

TEST_F(RemoveRegistries, OwnershipDecidesTheSharedEntries) {
  struct Case {
    std::string label;
    InstalledVersion owner;
    bool shared_removed;
  };
  // The record is seeded after the install: another owner keeps the shared entries and the record,
  // while this release, with any priority, removes both.
  for (const Case& c : {Case{"other owner", {"Other", 2026, 2, 0}, false},
                        Case{"own, priority 3", {"Pellora", 2026, 1, 3}, true}}) {
    testing::FreshMachineRoot fresh;
    ASSERT_TRUE(create_registries(sample_config()));
    seed_owner(c.owner.name, c.owner.major, c.owner.minor, c.owner.priority);
    remove_registries(sample_config());
    // text_of answers <missing> for an absent value; the own key's listed value is gone, while the
    // SkipUninstall sub-key keeps its default value.
    EXPECT_EQ(text_of(kMachine, kOwn, "InstallationPath"), "<missing>") << c.label;
    EXPECT_EQ(text_of(kMachine, kOwn + "\\SnapshotState", ""), "0") << c.label;  // kept
    EXPECT_EQ(key_exists(kMachine, kShared), !c.shared_removed) << c.label;
    EXPECT_EQ(key_exists(kUser, kShared), !c.shared_removed) << c.label;
    EXPECT_EQ(key_exists(kMachine, kLastInstalledPath), !c.shared_removed) << c.label;
  }
}

TEST_F(RemoveRegistries, RemovesValuesAndOnlyKeysLeftEmpty) {
  const std::string approved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
  const std::string addin = "SOFTWARE\\Classes\\CLSID\\{CF}\\PersistentAddinsRegistered\\{89}";
  InstallConfig c;
  c.registries.push_back(entry(kOwn, {}, {text_value("InstallationPath", "x")}));
  c.registries.push_back(entry(approved, {Flag::UserRegistry}, {text_value("{1E}", "QDL")}));
  c.registries.push_back(entry("SOFTWARE\\Classes\\CLSID\\{CF}", {Flag::UserRegistry}, {text_value("", "h")}));
  c.registries.push_back(entry(addin, {Flag::UserRegistry}, {text_value("", "{49}")}));
  c.registries.push_back(entry("SOFTWARE\\Classes\\nolisted\\ShellEx\\{X}", {}, {text_value("", "y")}));
  ASSERT_TRUE(create_registries(c));
  // Foreign values are seeded after the install, in both hives and in kOwn, to check that removal
  // deletes only listed values and keeps the keys that still hold others.
  seed_text(kMachine, approved, "{FOREIGN}", "theirs");
  seed_text(kUser, approved, "{FOREIGN}", "theirs");
  seed_text(kMachine, kOwn, "TheirValue", "kept");

  LogCapture log;
  remove_registries(c);
  for (reg::Hive hive : {kMachine, kUser}) {
    EXPECT_EQ(text_of(hive, approved, "{FOREIGN}"), "theirs");
    EXPECT_EQ(text_of(hive, approved, "{1E}"), "<missing>");
    EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\CLSID\\{CF}"));  // with the unlisted key between
    EXPECT_TRUE(key_exists(hive, "SOFTWARE\\Classes\\CLSID"));
  }
  EXPECT_EQ(text_of(kMachine, kOwn, "TheirValue"), "kept");
  EXPECT_EQ(text_of(kMachine, kOwn, "InstallationPath"), "<missing>");
  // No listed ancestor: the keys that lead to the entry stay.
  EXPECT_FALSE(key_exists(kMachine, "SOFTWARE\\Classes\\nolisted\\ShellEx\\{X}"));
  EXPECT_TRUE(key_exists(kMachine, "SOFTWARE\\Classes\\nolisted\\ShellEx"));

  // A second removal finds the keys gone and says so.
  LogCapture again;
  // The keys are already gone, so each failed delete is logged and removal does not stop.
  remove_registries(c);
  EXPECT_TRUE(again.contains("Could not delete registry SOFTWARE\\Classes\\CLSID\\{CF}: The system "
                             "cannot find the file specified. (os error 2)"));
}

// A removal that ended (killed) after it deleted a listed key, before the
// unlisted keys between it and a listed ancestor: the next removal takes the
// missing key as removed and goes on with those between.
TEST_F(RemoveRegistries, AKeyAnEarlierRemovalDeletedStillTakesItsParents) {
  const std::string addin = "SOFTWARE\\Classes\\CLSID\\{CF}\\PersistentAddinsRegistered\\{89}";
  InstallConfig c;
  c.registries.push_back(entry("SOFTWARE\\Classes\\CLSID\\{CF}", {Flag::UserRegistry}, {text_value("", "h")}));
  c.registries.push_back(entry(addin, {Flag::UserRegistry}, {text_value("", "{49}")}));
  ASSERT_TRUE(create_registries(c));
  // Deleting the deepest listed key by hand sets up the state the comment above describes.
  for (reg::Hive hive : {kMachine, kUser}) ASSERT_TRUE(reg::delete_tree(hive, addin));

  remove_registries(c);
  for (reg::Hive hive : {kMachine, kUser}) {
    EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\CLSID\\{CF}\\PersistentAddinsRegistered"));
    EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\CLSID\\{CF}"));
    EXPECT_TRUE(key_exists(hive, "SOFTWARE\\Classes\\CLSID"));
  }
}

TEST_F(ProductRegistry, ReadLastInstalled) {
  // A missing key is an error unless allowed; a missing value always is.
  auto missing = read_last_installed("SOFTWARE\\Nothing", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_error(missing.error()), "IO Error: The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(read_last_installed("SOFTWARE\\Nothing", true).value_or(InstalledVersion{"x"}), InstalledVersion{});
  // Big-endian numbers and any letter case of the names are read.
  auto key = reg::create_key(kMachine, "SOFTWARE\\V", reg::kKeyAllAccess);
  // {0, 0, 0x07, 0xEA} read big-endian is 0x07EA, which is 2026.
  ASSERT_TRUE(reg::set_value(key->key, "Major", reg::ValueType::DwordBigEndian,
                             std::vector<std::uint8_t>{0, 0, 0x07, 0xEA}));
  seed_u32(kMachine, "SOFTWARE\\V", "MINOR", 9);
  seed_u32(kMachine, "SOFTWARE\\V", "priority", 0);
  seed_text(kMachine, "SOFTWARE\\V", "NAME", "Other");
  EXPECT_EQ(read_last_installed("SOFTWARE\\V", false).value_or(InstalledVersion{}),
            (InstalledVersion{"Other", 2026, 9, 0}));
  // A number stored with another length is not read.
  ASSERT_TRUE(reg::set_value(key->key, "minor", reg::ValueType::Dword, std::vector<std::uint8_t>{1, 0}));
  // A two-byte Dword fails the read even when a missing key is allowed, because the key exists and
  // the value is malformed.
  EXPECT_FALSE(read_last_installed("SOFTWARE\\V", true));
}

TEST(InstalledVersionTest, TakeOverAndOwnership) {
  // The cases fit a version number of major times ten plus minor, compared with this release's
  // 20261: 2025.9 gives 20259 and may take over, 2026.2 gives 20262 and may not, and a nonzero
  // priority blocks it.
  EXPECT_TRUE(may_take_over({}));
  EXPECT_TRUE(may_take_over({"x", 2026, 1, 0}));
  EXPECT_FALSE(may_take_over({"x", 2026, 2, 0}));
  EXPECT_TRUE(may_take_over({"x", 2025, 9, 0}));
  EXPECT_FALSE(may_take_over({"x", 2025, 1, 1}));
  EXPECT_TRUE(may_take_over({"x", 0, 20261, 0}));  // same number by another split
  // Ownership compares the name case-sensitively and ignores priority.
  EXPECT_TRUE(is_this_release({"Pellora", 2026, 1, 3}));
  EXPECT_FALSE(is_this_release({"pellora", 2026, 1, 0}));
  // Wrapping arithmetic: 429496730 * 10 wraps to 4.
  EXPECT_EQ((InstalledVersion{"", 429496730, 0, 0}).version_number(), 4u);
}

}  // namespace
}  // namespace installer
