/*
 * Checks the uninstall-entry code against a machine root. It covers writing the entry and
 * rewriting it in place, refusing paths that are not valid UTF-8, and the error texts for opening
 * and deleting. It also covers parsing versioned executable names and walking the uninstall
 * entries to list the maker's installed products. Each test seeds registry values and install
 * folders, calls the code, then compares registry values, value order, returned product fields and
 * captured log messages.
 */
#include "uninstall_key.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "support/machine_root.hpp"
#include "support/registry_seed.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;
using testing::key_exists;
using testing::seed_text;
using testing::seed_u32;
using testing::text_of;

constexpr reg::Hive kMachine = reg::Hive::LocalMachine;
// The entry path for the display name that write() uses, so tests can read the written values
// directly.
const std::string kEntry = uninstall_entry_path("Pellora 2026.1");

class UninstallKey : public testing::MachineRootTest {
 protected:
  Path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }
  Path installer_copy() const { return install_dir() / "installer" / "pellora2026.1.exe"; }
  // The extra argument goes to the end of the uninstall command and size goes to EstimatedSize:
  // with "--extra" the UninstallString ends in " -u --extra".
  Result<void> write(std::optional<std::string> extra = std::nullopt, std::uint32_t size = 1234) {
    return write_uninstall_key(install_dir(), installer_copy(), "Pellora 2026.1", "Pellora 2026.1",
                               extra, size, true);
  }
};

// A failed read marks the current test failed through EXPECT and then returns a fixed fallback
// instead of aborting, so later checks still run.
std::uint32_t u32_of(std::string_view path, std::string_view name) {
  auto key = reg::open_key(kMachine, path, reg::kKeyRead);
  EXPECT_TRUE(key);
  auto value = read_u32_value(*key, name);
  EXPECT_TRUE(value) << name;
  return value.value_or(0xDEADBEEF);
}

// The log shows that the first write creates the key and the second opens it. A value seeded
// between the two writes survives, and the largest 32-bit size, 4294967295, is stored unchanged.
TEST_F(UninstallKey, WritesTheEntryAndRewritesItInPlace) {
  LogCapture log;
  ASSERT_TRUE(write());
  seed_text(kMachine, kEntry, "Foreign", "kept");
  ASSERT_TRUE(write(std::string("--extra"), 4294967295u));
  EXPECT_EQ(log.messages("installer::uninstall_key"),
            (std::vector<std::string>{"A new key has been created", "An existing key has been opened"}));

  const std::string dir = install_dir().string();
  const std::string copy = "\"" + installer_copy().string() + "\"";
  EXPECT_EQ(text_of(kMachine, kEntry, "DisplayName"), "Pellora 2026.1");
  EXPECT_EQ(text_of(kMachine, kEntry, "DisplayVersion"), "2026.1");
  EXPECT_EQ(text_of(kMachine, kEntry, "Publisher"), "Quindle");
  // DisplayIcon is the install folder plus Qdlogo.ico, while both commands name the installer copy
  // inside double quotes.
  EXPECT_EQ(text_of(kMachine, kEntry, "DisplayIcon"), dir + "/Qdlogo.ico");
  EXPECT_EQ(text_of(kMachine, kEntry, "InstallLocation"), dir);
  EXPECT_EQ(text_of(kMachine, kEntry, "UninstallString"), copy + " -u --extra");
  EXPECT_EQ(text_of(kMachine, kEntry, "ModifyPath"), copy);
  EXPECT_EQ(text_of(kMachine, kEntry, "Foreign"), "kept");
  EXPECT_EQ(u32_of(kEntry, "NoModify"), 0u);
  EXPECT_EQ(u32_of(kEntry, "NoRepair"), 1u);
  EXPECT_EQ(u32_of(kEntry, "Patch"), 0u);
  EXPECT_EQ(u32_of(kEntry, "EstimatedSize"), 4294967295u);

  // Writing again without extra drops the earlier "--extra", so each write replaces
  // UninstallString instead of appending to it.
  ASSERT_TRUE(write());
  EXPECT_EQ(text_of(kMachine, kEntry, "UninstallString"), copy + " -u");
  // The values in the order of writing, the foreign one after the first write's.
  auto key = reg::open_key(kMachine, kEntry, reg::kKeyRead);
  ASSERT_TRUE(key);
  std::vector<std::string> names;
  // Enumerates by index until enum_value fails, which ends the loop at the first index past the
  // last value.
  for (std::uint32_t i = 0;; ++i) {
    auto v = reg::enum_value(*key, i);
    if (!v) break;
    names.push_back(v->name);
  }
  // Rewritten values keep their first positions, so two further writes leave Foreign last instead
  // of moving the rewritten names after it.
  EXPECT_EQ(names, (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher",
                                             "DisplayIcon", "InstallLocation", "UninstallString",
                                             "NoModify", "NoRepair", "Patch", "EstimatedSize",
                                             "ModifyPath", "Foreign"}));
}

// The trailing byte makes the name invalid UTF-8, as the expected error text states.
TEST_F(UninstallKey, PathsThatAreNotTextWriteNothing) {
  const Path bad_dir = root() / std::string("bad\xff");
  // Each pair makes one of the two paths the bad one. Either path alone must fail with
  // RegistryEncodeError before any key is created.
  for (auto [dir, copy] : {std::pair{bad_dir, installer_copy()}, std::pair{install_dir(), bad_dir / "x.exe"}}) {
    auto r = write_uninstall_key(dir, copy, "Pellora 2026.1", "Pellora 2026.1", std::nullopt, 1, true);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<Error::RegistryEncodeError>());
    EXPECT_NE(fmt_error(r.error()).find("path contains invalid UTF-8 characters"), std::string::npos);
    EXPECT_FALSE(key_exists(kMachine, kEntry));
  }
}

// With no entry, opening reports a not-found message under the encoding error kind, while deleting
// passes OS error 2 through as an IO error.
TEST_F(UninstallKey, MissingEntry) {
  auto opened = open_uninstall_key("Pellora 2026.1");
  ASSERT_FALSE(opened);
  EXPECT_EQ(fmt_error(opened.error()), "Problem encoding registry data: Could not find Uninstall key");
  auto deleted = delete_uninstall_key("Pellora 2026.1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(fmt_error(deleted.error()),
            "IO Error: The system cannot find the file specified. (os error 2)");
}

// An injected open failure returns the same not-found error as a missing key. Only the injected
// failure is logged; the missing key adds nothing to the log.
TEST_F(UninstallKey, OpenFailureOtherThanMissingIsLogged) {
  LogCapture log;
  {
    // The fault lasts only for this block, so the next open meets the real missing key.
    platform::faults::ScopedFault fault("registry.open_key", 5);
    auto opened = open_uninstall_key("Pellora 2026.1");
    ASSERT_FALSE(opened);
    EXPECT_EQ(fmt_error(opened.error()), "Problem encoding registry data: Could not find Uninstall key");
  }
  ASSERT_FALSE(open_uninstall_key("Pellora 2026.1"));  // missing: not logged
  EXPECT_EQ(log.messages("installer::uninstall_key"),
            (std::vector<std::string>{
                "Could not open uninstall key Pellora 2026.1: Access is denied. (0x80070005)"}));
}

// A subkey below the entry does not block the delete, and the entry is gone afterwards together
// with that subkey.
TEST_F(UninstallKey, OpenAndDeleteAWrittenEntry) {
  ASSERT_TRUE(write());
  seed_text(kMachine, kEntry + "\\Sub", "x", "y");
  auto opened = open_uninstall_key("Pellora 2026.1");
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_text_value(*opened, "DisplayVersion").value_or(""), "2026.1");
  opened->close();
  ASSERT_TRUE(delete_uninstall_key("Pellora 2026.1"));
  EXPECT_FALSE(key_exists(kMachine, kEntry));
}

// Only names ending in .exe, in any case, parse. With no dot, the last digit is the minor
// ("qdorbika20253" gives 2025 and 3, "a12" gives 1 and 2). With a dot, each side is read, but a
// two-digit minor gives zeros, as do names without digits.
TEST(ParseVersionedExeName, Table) {
  struct Case {
    std::string_view name;
    VersionedExeName expected;
  };
  const Case cases[] = {
      {"qdorbika20253.exe", {"qdorbika", 2025, 3}},
      {"tool31.EXE", {"", 3, 1}},
      {"something2025.3.exe", {"", 2025, 3}},
      {"something2025.10.exe", {"", 0, 0}},
      {"something9.1.exe", {"", 9, 1}},
      {"qdorbika20253.dll", {"", 0, 0}},
      {"noversion.exe", {"", 0, 0}},
      {"a12.exe", {"a", 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_versioned_exe_name(c.name), c.expected) << c.name;
}

// The walk over the uninstall entries.
class InstalledProducts : public testing::MachineRootTest {
 protected:
  // An entry of the maker with an installation directory holding `exe`.
  void entry(const std::string& name, const std::string& version, const std::string& exe,
             const std::string& publisher = "Quindle GmbH") {
    const std::string path = uninstall_entry_path(name);
    seed_text(kMachine, path, "Publisher", publisher);
    seed_text(kMachine, path, "DisplayVersion", version);
    const Path dir = root() / "installs" / name;
    std::filesystem::create_directories(dir);
    // The exe argument may list several files separated by commas. Each file is created empty in
    // the install folder, where the walk looks for the product executables.
    for (const std::string& file : split(exe)) std::ofstream(dir / file) << "";
    // InstallLocation is the seeded folder's path, so removing that folder later leaves an entry
    // that points nowhere.
    seed_text(kMachine, path, "InstallLocation", dir.string());
    seed_text(kMachine, path, "DisplayName", name);
  }
  // Keeps an empty item between two commas ("a,,b" gives "a", "", "b"). A trailing comma adds
  // nothing, because start then passes the end and the loop stops.
  static std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
      auto end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      out.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

// Of the seeded entries, only three are listed: QDORBIKA 2025.3, QDCORE 2025.1 and Both 2025.2, in
// that order rather than seed order. The plug-in entry's Patch and DisplayVersion show up as
// plug-in fields of QDORBIKA 2025.3.
TEST_F(InstalledProducts, ListsTheFamilysProductsInProductOrder) {
  entry("QDCORE 2025.1", "2025.1", "qdcoreinstance.exe");
  entry("Both 2025.2", "2025.2", "qdorbika.exe,qdcalipra.exe");
  entry("QDORBIKA 2025.3", "2025.3", "qdorbika.exe");
  // The lower-case publisher keeps this entry out of the result, while entries with the default
  // "Quindle GmbH" are in it.
  entry("Lower", "2025.3", "qdorbika.exe", "quindle");
  entry("Pellora 2026.1 - QDORBIKA 2025.3", "2026.1", "qdorbika.exe");
  entry("No executable", "2025.3", "readme.txt");
  entry("Gone", "2025.3", "qdorbika.exe");
  std::filesystem::remove_all(root() / "installs" / "Gone");
  // An entry with a publisher and version but no InstallLocation, which the walk logs as a parse
  // error and skips.
  seed_text(kMachine, uninstall_entry_path("No location"), "Publisher", "Quindle");
  seed_text(kMachine, uninstall_entry_path("No location"), "DisplayVersion", "2025.3");
  // This release's plug-in in QDORBIKA 2025.3.
  seed_u32(kMachine, uninstall_entry_path("Pellora 2026.1 - QDORBIKA 2025.3"), "Patch", 4);

  LogCapture log;
  auto found = find_installed_products();
  ASSERT_TRUE(found) << fmt_error(found.error());
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].name, "QDORBIKA 2025.3");
  EXPECT_EQ((*found)[0].plugin_state, PluginState::Installed);
  EXPECT_EQ((*found)[0].plugin_patch, 4u);
  EXPECT_EQ((*found)[0].plugin_version, "2026.1");
  EXPECT_EQ((*found)[0].major, 2025u);
  EXPECT_EQ((*found)[0].minor, 3u);
  EXPECT_EQ((*found)[1].name, "QDCORE 2025.1");
  EXPECT_EQ((*found)[1].plugin_state, PluginState::NotInstalled);
  // Both 2025.2 holds both executables and comes out as QDAll.
  EXPECT_EQ((*found)[2].product, Product::QDAll);
  EXPECT_EQ((*found)[2].name, "Both 2025.2");

  EXPECT_TRUE(log.contains("Searching for installed products (Publisher: Quindle)"));
  EXPECT_TRUE(log.contains("Could not parse registry: IO Error: The system cannot find the file "
                           "specified. (os error 2)"));
  int parse_errors = 0;
  for (const auto& m : log.messages("installer::uninstall_key")) {
    if (m.starts_with("Could not parse registry: ")) ++parse_errors;
  }
  EXPECT_EQ(parse_errors, 2);  // the missing directory and the missing InstallLocation
}

// A DisplayName stored as a DWORD fails with OS error 222, yet the product is still listed under
// its name. A plug-in key with no values still marks the plug-in Installed, with patch 0 and an
// empty version, and each failed read is logged.
TEST_F(InstalledProducts, UnreadableParts) {
  entry("QDORBIKA 2025.3", "2025.3", "qdorbika.exe");
  // A DisplayName that is a number, and a plug-in entry without Patch and DisplayVersion.
  auto key = reg::create_key(kMachine, uninstall_entry_path("QDORBIKA 2025.3"), reg::kKeyAllAccess);
  // Overwrites the seeded text DisplayName with a DWORD value of the same name.
  ASSERT_TRUE(reg::set_value(key->key, "DisplayName", reg::ValueType::Dword, dword_bytes(1)));
  ASSERT_TRUE(reg::create_key(kMachine, uninstall_entry_path("Pellora 2026.1 - QDORBIKA 2025.3"),
                              reg::kKeyAllAccess));
  LogCapture log;
  auto found = find_installed_products();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "QDORBIKA 2025.3");
  EXPECT_EQ((*found)[0].plugin_state, PluginState::Installed);
  EXPECT_EQ((*found)[0].plugin_patch, 0u);
  EXPECT_TRUE((*found)[0].plugin_version.empty());
  EXPECT_TRUE(log.contains(
      "Could not read display name The file type being saved or retrieved has been blocked. (os error 222)"));
  EXPECT_TRUE(log.contains("Could not read patch The system cannot find the file specified. (os error 2)"));
  EXPECT_TRUE(log.contains(
      "Could not read display version The system cannot find the file specified. (os error 2)"));
}

// When the uninstall list itself cannot be opened, the whole walk fails with OS error 5. This
// differs from a single unreadable entry, which is only logged.
TEST_F(InstalledProducts, UninstallListThatCannotBeOpened) {
  platform::faults::ScopedFault fault("registry.open_key", 5);
  auto found = find_installed_products();
  ASSERT_FALSE(found);
  EXPECT_EQ(fmt_error(found.error()), "IO Error: Access is denied. (os error 5)");
}

}  // namespace
}  // namespace installer
