// The check of a record read back from an installation: records this release
// writes pass unchanged; paths that lead elsewhere refuse the whole record;
// entries this release does not make are dropped and logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/log.hpp"
#include "install_config_builders.hpp"
#include "install_config_check.hpp"
#include "platform/system.hpp"
#include "release_identity.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

// Fixture for the record check: every test starts with the clock pinned, the installation
// directory created under the test's machine root and record_ built for that directory. A test
// then edits a copy of record_, or record_ itself, and compares what check_installed_config
// returns with it.
class InstallConfigCheck : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    // The clock is pinned before the record is built, so the time stamps in its log names are the
    // same on every run. A test that moves the clock afterwards makes them differ from the
    // record's.
    set_clock(2026, 3, 7, 9, 5, 3);
    // The directory has to exist, because the check resolves the directory it is given. A missing
    // one fails with CanonicalizeDir, as the last test shows.
    std::filesystem::create_directories(dir());
    record_ = build_record();
  }

  // Replaces the system overrides with a fresh value whose only set field is the time. The two
  // trailing fields of SystemTime are left at zero.
  static void set_clock(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                        std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    platform::SystemOverrides overrides;
    overrides.time = platform::SystemTime{year, month, day, hour, minute, second, 0, 0};
    platform::set_system_overrides(overrides);
  }

  // Recomputed from root() on each call, so the fixture, every case and every expected message
  // agree on one path.
  Path dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }

  // new_install_config starts a record for dir() with a log path under the root, a language and a
  // true flag. apply_build_config then adds the rows this release's build produces; the first test
  // asserts these include additional installers, registry rows and start menu entries.
  InstallConfig build_record() const {
    auto config = new_install_config(dir(), root() / "Windows" / "Temp" / "x.log", Language::DE, true);
    config.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    return apply_build_config(std::move(config));
  }

  // Baseline record that the passing tests expect the check to return unchanged.
  InstallConfig record_;
};

TEST_F(InstallConfigCheck, RecordOfThisReleasePassesUnchanged) {
  // These rows must exist, or getting the record back unchanged would prove nothing about them.
  ASSERT_FALSE(record_.additional_installers.empty());
  ASSERT_FALSE(record_.registries.empty());
  ASSERT_FALSE(record_.start_menu_entries.empty());
  // Read back a day later: the time stamps in log names differ.
  set_clock(2026, 3, 8, 10, 0, 0);
  // Captures log output from here on; an empty capture means the check dropped nothing.
  LogCapture log;
  auto checked = check_installed_config(dir(), record_);
  ASSERT_TRUE(checked) << install_config_error_text(checked.error());
  // Exact equality: log names stamped a day apart are neither rewritten nor treated as foreign.
  EXPECT_EQ(*checked, record_);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(InstallConfigCheck, RecordOfAnotherPatchOfThisReleasePassesUnchanged) {
  // Log names carry the package id of the build that wrote the record.
  const std::string own = package_id();
  // Replaces the part after the last dot: an id "a.b.7" gives "a.b.12". An id with no dot gives
  // just "12", since npos plus one is zero.
  const std::string other = own.substr(0, own.find_last_of('.') + 1) + "12";
  bool renamed = false;
  for (auto& installer : record_.additional_installers) {
    for (auto& argument : installer.install_arguments) {
      // Every occurrence is replaced, and the search resumes one character past it, so an argument
      // naming the id twice gets both renamed.
      for (auto at = argument.find(own); at != std::string::npos; at = argument.find(own, at + 1)) {
        argument.replace(at, own.size(), other);
        renamed = true;
      }
    }
  }
  // Guards against arguments that never name the id, which would let the test pass without
  // renaming anything.
  ASSERT_TRUE(renamed);
  LogCapture log;
  auto checked = check_installed_config(dir(), record_);
  ASSERT_TRUE(checked) << install_config_error_text(checked.error());
  EXPECT_EQ(*checked, record_);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(InstallConfigCheck, LocationThroughALinkIsTheSameDirectory) {
  const Path link = root() / "link";
  std::filesystem::create_directory_symlink(dir(), link);
  // The check reads through the link but compares against the directory it leads to, so this
  // passes.
  auto checked = check_installed_config(link, record_);
  ASSERT_TRUE(checked) << install_config_error_text(checked.error());

  // The reverse direction: a record built with the link as its installation directory is accepted
  // when read from the real directory, so the link and the directory count as one.
  record_.install_dir = link;
  record_ = apply_build_config(std::move(record_));
  EXPECT_TRUE(check_installed_config(dir(), record_));
}

TEST_F(InstallConfigCheck, RecordsLeadingElsewhereAreRefusedWhole) {
  const Path other = root() / "other";
  std::filesystem::create_directories(other);
  // reason is a substring the refusal message must contain. Long reasons pin the whole wording;
  // short ones pin only the field and the entry.
  struct Case {
    const char* name;
    std::function<void(InstallConfig&)> change;
    std::string reason;
  };
  // Each case changes one field of a copy, and every such change must refuse the whole record
  // rather than drop the one entry.
  const Case cases[] = {
      {"parent in a file name", [](InstallConfig& c) { c.files[3] = "../../evil.dll"; },
       "field `files` entry 3: \"../../evil.dll\" does not name an entry inside its directory"},
      {"backslash parent", [](InstallConfig& c) { c.files[0] = "bin\\..\\..\\x"; }, "field `files` entry 0"},
      {"empty file name", [](InstallConfig& c) { c.files[1].clear(); }, "field `files` entry 1"},
      {"absolute file name", [](InstallConfig& c) { c.files[2] = "/etc/passwd"; }, "field `files` entry 2"},
      {"drive", [](InstallConfig& c) { c.files[2] = "C:evil"; }, "field `files` entry 2"},
      {"root in a resource name", [](InstallConfig& c) { c.resources[0].files[0] = "\\x"; },
       "field `resources` entry 0 `files` entry 0"},
      {"archive entry", [](InstallConfig& c) {
         // The error is expected at archives entry 0, so the record holds no archives of its own;
         // the second content name climbs out of the target directory.
         c.archives.push_back(Archive{std::nullopt, c.install_dir, "a.qdz", 1, {"ok", ".."}});
       }, "field `archives` entry 0 `content` entry 1"},
      {"folder", [](InstallConfig& c) { c.directories.back().folders.push_back("a/../../b"); },
       "`folders` entry"},
      {"foreign directory", [&](InstallConfig& c) { c.install_dir = other; },
       "field `install_dir`: " + json::debug_path(other) + " is not the directory the record was read from"},
      {"relative directory", [](InstallConfig& c) { c.install_dir = "Pellora 2026.1"; }, "field `install_dir`"},
      {"missing directory", [&](InstallConfig& c) { c.install_dir = other / "gone"; }, "field `install_dir`"},
      {"installer in a folder", [](InstallConfig& c) { c.installer_name = "..\\pellora2026.1.exe"; },
       "field `installer_name`: \"..\\\\pellora2026.1.exe\" is not a plain file name"},
      {"outside resource folder", [&](InstallConfig& c) { c.resources[1].target_dir = other; },
       "field `resources` entry 1 `target_dir`: " + json::debug_path(other) +
           " lies outside the installation directory and the release's folders"},
      {"climbing resource folder", [](InstallConfig& c) { c.resources[0].target_dir = c.install_dir / ".." / "x"; },
       "field `resources` entry 0 `target_dir`"},
      {"below a release folder", [](InstallConfig& c) {
         // Moving the target one level up, to the parent of a release folder, is refused like any
         // other folder outside.
         c.resources[5].target_dir = c.resources[5].target_dir.parent_path();
       }, "`target_dir`"},
      {"outside directory target", [](InstallConfig& c) { c.directories[0].target = "/"; },
       "field `directories` entry 0 `target`"},
  };
  // Refusals come back as a Deserialize error on the record file inside the resolved directory, as
  // if reading the file had failed.
  const std::string path = (std::filesystem::canonical(dir()) / "install_config.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one change from masking another.
    InstallConfig changed = record_;
    c.change(changed);
    auto checked = check_installed_config(dir(), changed);
    ASSERT_FALSE(checked);
    // get returns null when the error is of another kind, which the next assertion turns into a
    // failure.
    const auto* refused = checked.error().get<InstallConfigError::Deserialize>();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->path, path);
    EXPECT_NE(refused->source.message.find(c.reason), std::string::npos) << refused->source.message;
    // rfind at position 0 is a starts-with test on the full error text.
    EXPECT_EQ(install_config_error_text(checked.error()).rfind("installation configuration file `", 0), 0U);
  }
}

// A base folder outside the installation directory is one that rows of the
// same kind produce: the directory rows name the ProgramData folder itself,
// which must not become the base of a resource's or an archive's files.
TEST_F(InstallConfigCheck, BasesOfAnotherKindAreRefused) {
  const Path program_data = root() / "ProgramData";
  const Path presets = root() / "ProgramData" / "Quindle" / "Pellora" / "2026.1" / "Presets";
  // These asserts pin the layout the cases rely on: directory row 0 targets the ProgramData folder
  // itself, and resource row 2 targets the presets folder below it.
  ASSERT_EQ(record_.directories[0].target, program_data);
  ASSERT_EQ(record_.resources[2].target_dir, presets);
  struct Case {
    const char* name;
    std::function<void(InstallConfig&)> change;
    std::string reason;  // empty: the record passes
  };
  // The refused cases give one kind of row a base that only another kind produces. "resources
  // entry 6" and "directories entry 2" follow from the record holding six resource rows and two
  // directory rows before the push.
  const Case cases[] = {
      {"resource at a directory row's base",
       [&](InstallConfig& c) { c.resources.push_back(Resource{std::nullopt, program_data, {"OtherVendor/x.dat"}}); },
       "field `resources` entry 6 `target_dir`: " + json::debug_path(program_data) +
           " lies outside the installation directory and the release's folders"},
      {"resource moved to a directory row's base",
       [&](InstallConfig& c) { c.resources[2].target_dir = program_data; }, "field `resources` entry 2 `target_dir`"},
      {"archive at a directory row's base",
       [&](InstallConfig& c) { c.archives.push_back(Archive{std::nullopt, program_data, "a.qdz", 1, {"x.dat"}}); },
       "field `archives` entry 0 `target_dir`"},
      {"archive at a resource row's base",
       [&](InstallConfig& c) { c.archives.push_back(Archive{std::nullopt, presets, "a.qdz", 1, {"x.dat"}}); },
       "field `archives` entry 0 `target_dir`"},
      {"directory at a resource row's base",
       [&](InstallConfig& c) { c.directories.push_back(Directory{std::nullopt, presets, {"x"}}); },
       "field `directories` entry 2 `target`"},
      {"directory row moved to a resource row's base",
       [&](InstallConfig& c) { c.directories[0].target = presets; }, "field `directories` entry 0 `target`"},
      // What each kind's own rows and the installation directory give stays.
      {"resource at a resource row's base",
       [&](InstallConfig& c) { c.resources.push_back(Resource{std::nullopt, presets, {"x.preset"}}); }, ""},
      {"archive in the installation directory",
       [&](InstallConfig& c) { c.archives.push_back(Archive{std::nullopt, c.install_dir / "data", "a.qdz", 1, {"x"}}); },
       ""},
      {"directory at a directory row's base",
       [&](InstallConfig& c) { c.directories.push_back(Directory{std::nullopt, program_data, {"Quindle"}}); }, ""},
      {"resource in the installation directory",
       [&](InstallConfig& c) { c.resources.push_back(Resource{std::nullopt, c.install_dir / "docs", {"x.pdf"}}); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallConfig changed = record_;
    c.change(changed);
    auto checked = check_installed_config(dir(), changed);
    // A passing case must return the changed record as it is, including the added row.
    if (c.reason.empty()) {
      ASSERT_TRUE(checked) << install_config_error_text(checked.error());
      EXPECT_EQ(*checked, changed);
      continue;
    }
    ASSERT_FALSE(checked);
    const auto* refused = checked.error().get<InstallConfigError::Deserialize>();
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->source.message.find(c.reason), std::string::npos) << refused->source.message;
  }
}

TEST_F(InstallConfigCheck, ResourcesInTheReleaseFoldersOutsideTheDirectoryPass) {
  bool outside = false;
  for (const auto& resource : record_.resources) {
    // Looks for any resource whose target does not start with the installation directory's text;
    // rfind at 0 is the prefix test.
    outside = outside || resource.target_dir.string().rfind(dir().string(), 0) != 0;
  }
  ASSERT_TRUE(outside) << "the release puts presets outside the installation directory";
  // Such resources are accepted because they lie in the release's own folders.
  EXPECT_TRUE(check_installed_config(dir(), record_));
}

TEST_F(InstallConfigCheck, EntriesNotMadeByThisReleaseAreDroppedAndLogged) {
  InstallConfig planted = record_;
  AdditionalInstaller evil = planted.additional_installers[0];
  // A copy of a real installer row, with only its target changed, still counts as foreign.
  evil.target = "C:\\Windows\\System32\\evil.exe";
  // Inserted at index 1 rather than appended, so a foreign row sitting between known rows is found
  // too.
  planted.additional_installers.insert(planted.additional_installers.begin() + 1, evil);
  Registry registry = planted.registries[0];
  registry.path = "SOFTWARE\\Other";
  planted.registries.push_back(registry);
  StartMenuEntry link = planted.start_menu_entries[0];
  link.link_name = root() / "elsewhere.lnk";
  planted.start_menu_entries.push_back(link);
  // A firewall rule this release does not make; the record's equality with record_ below shows it
  // is dropped.
  FirewallEntry rule{dir() / "x.exe", "80", "x", "y", std::nullopt};
  planted.firewall_entries.push_back(rule);
  FileTypeAssociation association = planted.file_type_associations[0];
  association.executable_path = root() / "other.exe";
  planted.file_type_associations.push_back(association);

  LogCapture log;
  auto checked = check_installed_config(dir(), planted);
  ASSERT_TRUE(checked);
  // Equal to record_: exactly the five planted rows are gone, and every real row stays in its
  // place.
  EXPECT_EQ(*checked, record_);
  const auto messages = log.messages("installer::action");
  // One message per planted row; the installer row's message comes first and the start menu
  // entry's comes last.
  ASSERT_EQ(messages.size(), 5U);
  EXPECT_EQ(messages[0], "Installation record entry not made by this release, left in place: " +
                             json::debug_value(evil));
  EXPECT_EQ(messages[4], "Installation record entry not made by this release, left in place: " +
                             json::debug_value(link));
  // Every captured event, not only those of this target, is at Error level.
  for (const auto& event : log.events()) EXPECT_EQ(event.level, LogLevel::Error);
}

TEST_F(InstallConfigCheck, UnreadableDirectoryIsACanonicalizeFailure) {
  // root()/"gone" is never created, so the check fails at resolving the directory before it looks
  // at the record.
  auto checked = check_installed_config(root() / "gone", record_);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is<InstallConfigError::CanonicalizeDir>());
}

}  // namespace
}  // namespace installer
