// The choice of the mode from the single-instance result, --uninstall and the
// installed state, on seeded machine roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "action.hpp"
#include "base/log.hpp"
#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "install_config_file.hpp"
#include "platform/faults.hpp"
#include "platform/registry.hpp"
#include "registry_values.hpp"
#include "support/machine_root.hpp"
#include "support/registry_seed.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing::seed_text;
using testing::seed_u32;

// Every uninstall entry these tests seed, read or delete lives under the local-machine hive.
constexpr reg::Hive kMachine = reg::Hive::LocalMachine;

// Each test creates the release's installation directory under the machine root and builds
// record_, the record that configs carried by chosen actions are compared with.
class ActionChoice : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    fs::create_directories(dir());
    record_ = new_install_config(dir(), root() / "x.log", Language::EN, true);
    record_.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    // The products are set before apply_build_config, so the build configuration is applied to
    // this two-product list.
    record_ = apply_build_config(std::move(record_));
  }

  fs::path dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }
  std::string entry() const { return uninstall_entry_path(kReleaseName); }

  void seed_location(const fs::path& location) const { seed_text(kMachine, entry(), "InstallLocation", location.string()); }
  void seed_patch(std::uint32_t patch) const { seed_u32(kMachine, entry(), "Patch", patch); }
  // Writes a value of any type and bytes, for forms that seed_text and seed_u32 cannot produce;
  // the entry is created if missing.
  void seed_raw(std::string_view name, reg::ValueType type, std::vector<std::uint8_t> data) const {
    auto key = reg::create_key(kMachine, entry(), reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg::set_value(key->key, name, type, data));
  }
  void write_record(const InstallConfig& record) const { ASSERT_TRUE(write_install_config_json(dir(), record)); }
  // Bypasses the JSON writer, so malformed or duplicate-key text can be placed where the record is
  // read.
  void write_record_text(const std::string& text) const { std::ofstream(dir() / "install_config.json") << text; }
  // An installation of this release: entry, record, patch.
  void seed_installed(std::uint32_t patch) const {
    seed_location(dir());
    write_record(record_);
    seed_patch(patch);
  }

  static std::string system_text(std::uint32_t code) { return system_error_text(code); }

  InstallConfig record_;
};

// Clean's payload, for comparisons.
std::optional<fs::path> clean_location(const Action& action) {
  // Gives the location only when the action is Clean and carries one, so a wrong action and a
  // missing location both compare unequal to a path.
  const auto* clean = action.get<Action::Clean>();
  return clean ? clean->install_location : std::nullopt;
}

TEST_F(ActionChoice, SecondInstanceTouchesNothing) {
  seed_installed(0);
  // If choose_action reached the registry it would take this injection; finding the count still at
  // 2 afterwards shows it never asked.
  platform::faults::inject("registry.open_key", 2, 1);
  LogCapture log;
  for (bool uninstall : {false, true}) {
    EXPECT_TRUE(choose_action(false, uninstall).is<Action::AlreadyRunning>());
  }
  // An already-running instance logs nothing, not even the start line the other tests see.
  EXPECT_TRUE(log.messages().empty());
  // The fault was never taken: the registry was not asked.
  EXPECT_EQ(platform::faults::take("registry.open_key"), 2);
}

TEST_F(ActionChoice, NoEntryMeansInstallOrNotInstalled) {
  LogCapture log;
  EXPECT_TRUE(choose_action(true, false).is<Action::Install>());
  // With no entry, --uninstall is refused while a plain run installs.
  Action refused = choose_action(true, true);
  const auto* invalid = refused.get<Action::Invalid>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(action_error_text(invalid->error), "the installation for this uninstaller is not installed");
  const auto* not_installed = std::get_if<ActionError::NotInstalled>(&invalid->error.value);
  ASSERT_NE(not_installed, nullptr);
  // The NotInstalled error keeps the lookup failure from open_uninstall_key as its cause.
  EXPECT_EQ(fmt_error(not_installed->error), "Problem encoding registry data: Could not find Uninstall key");
  // One start line per call to choose_action, and there are two calls here.
  EXPECT_EQ(log.messages("installer::action"),
            (std::vector<std::string>{"Starting application", "Starting application"}));
}

// Every row of the decision table, both ways.
TEST_F(ActionChoice, DecisionTable) {
  struct Row {
    bool record;
    std::uint32_t installed;
    std::uint32_t installer;
    const char* without_uninstall;
    const char* with_uninstall;
  };
  // Columns: record file present, Patch in the entry, the installer's patch given as the third
  // argument, then the action without and with --uninstall. A higher installed patch is refused
  // both ways. A higher installer patch gives Patch with a record and Clean without one, and is
  // always refused with --uninstall.
  const Row rows[] = {
      {true, 0, 0, "Modify", "Uninstall"},
      {true, 1, 0, "Invalid:a newer version is already installed",
       "Invalid:the installation has a different patch than this uninstaller"},
      {true, 0, 1, "Patch", "Invalid:the installation has a different patch than this uninstaller"},
      {false, 0, 0, "Clean", "Clean"},
      {false, 1, 0, "Invalid:a newer version is already installed",
       "Invalid:the installation has a different patch than this uninstaller"},
      {false, 0, 1, "Clean", "Invalid:the installation has a different patch than this uninstaller"},
  };
  // The action name, plus the error text for Invalid, so one string comparison checks both.
  auto describe = [](const Action& action) {
    std::string text(action_name(action));
    if (const auto* invalid = action.get<Action::Invalid>()) text += ":" + action_error_text(invalid->error);
    return text;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "record " << row.record << ", installed " << row.installed
                                      << ", installer " << row.installer);
    // Earlier rows may have left a record, so each row starts without one and overwrites the
    // entry's two values.
    fs::remove(dir() / "install_config.json");
    seed_location(dir());
    seed_patch(row.installed);
    if (row.record) write_record(record_);
    for (bool uninstall : {false, true}) {
      Action action = choose_action(true, uninstall, row.installer);
      EXPECT_EQ(describe(action), uninstall ? row.with_uninstall : row.without_uninstall);
      if (auto* modify = action.get<Action::Modify>()) {
        EXPECT_EQ(modify->config, record_);
      }
      if (auto* un = action.get<Action::Uninstall>()) {
        EXPECT_EQ(un->config, record_);
      }
      if (auto* patch = action.get<Action::Patch>()) {
        EXPECT_EQ(patch->config, record_);
      }
      // Without a record, Clean carries the canonical directory and no config.
      if (auto* clean = action.get<Action::Clean>()) {
        EXPECT_EQ(clean->install_location, fs::canonical(dir()));
        EXPECT_FALSE(clean->config);
      }
    }
  }
}

TEST_F(ActionChoice, UnreadableLocationGivesCleanWithNothing) {
  // A regular file, seeded as a location that is not a directory.
  std::ofstream(root() / "a file") << "x";
  struct Case {
    const char* name;
    std::function<void()> seed;
    std::string event;
  };
  // Each case breaks InstallLocation differently: absent, a DWORD instead of text, a file, or a
  // path that does not exist.
  const Case cases[] = {
      {"missing", [] {}, system_text(2)},
      {"REG_DWORD", [&] { seed_raw("InstallLocation", reg::ValueType::Dword, dword_bytes(1)); }, system_text(222)},
      {"a file", [&] { seed_location(root() / "a file"); }, "install location is not a directory"},
      {"vanished", [&] { seed_location(root() / "gone"); }, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's entry; the || true accepts a missing entry on the first pass.
    ASSERT_TRUE(reg::delete_tree(kMachine, entry()) || true);
    // Patch 0 is present, so only the location decides the outcome.
    seed_patch(0);
    c.seed();
    LogCapture log;
    Action action = choose_action(true, false);
    const auto* clean = action.get<Action::Clean>();
    ASSERT_NE(clean, nullptr);
    EXPECT_FALSE(clean->install_location);
    EXPECT_FALSE(clean->config);
    const auto messages = log.messages("installer::action");
    // The start line, then exactly one error line for the location.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1], "Error while reading installation path: " + c.event);
  }
}

// A record that cannot be read still leaves the location known: Clean carries it without a config,
// and the log's second line names the file and the reason.
TEST_F(ActionChoice, UnreadableRecordGivesCleanWithTheLocation) {
  seed_location(dir());
  seed_patch(0);
  const std::string path = (fs::canonical(dir()) / "install_config.json").string();
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string event;
  };
  // For the trailing-text case only a fragment of the message is checked.
  const Case cases[] = {
      {"missing", std::nullopt,
       "installation configuration file `" + path + "` can not be opened: `No such file or directory (os error 2)`"},
      {"duplicate key", "{\"application_name\": \"a\", \"application_name\": \"b\"}",
       "installation configuration file `" + path +
           "` can not be deserialized: `duplicate field `application_name` at line 1 column 44`"},
      {"trailing text", "{} x", "` can not be deserialized: `"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir() / "install_config.json");
    if (c.text) write_record_text(*c.text);
    LogCapture log;
    Action action = choose_action(true, true);
    EXPECT_EQ(clean_location(action), fs::canonical(dir()));
    EXPECT_FALSE(action.get<Action::Clean>()->config);
    const auto messages = log.messages("installer::action");
    ASSERT_EQ(messages.size(), 2U);
    // rfind from position 0 tests that the line starts with this prefix.
    EXPECT_EQ(messages[1].rfind("Error while reading installation configuration: ", 0), 0U);
    EXPECT_NE(messages[1].find(c.event), std::string::npos) << messages[1];
  }
}

// Text and an eight-byte DWORD are refused as Patch, while a four-byte big-endian zero is accepted
// as patch 0 and gives Modify.
TEST_F(ActionChoice, PatchValueForms) {
  seed_location(dir());
  write_record(record_);
  struct Case {
    const char* name;
    reg::ValueType type;
    std::vector<std::uint8_t> data;
    std::optional<std::string> event;  // none: accepted as 0
  };
  const Case cases[] = {
      {"REG_SZ", reg::ValueType::Sz, sz_bytes("0"), system_text(222)},
      {"8 bytes", reg::ValueType::Dword, {0, 0, 0, 0, 0, 0, 0, 0}, system_text(13)},
      {"big-endian 0", reg::ValueType::DwordBigEndian, {0, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // seed_raw overwrites Patch, so each case replaces the previous case's value.
    seed_raw("Patch", c.type, c.data);
    LogCapture log;
    Action action = choose_action(true, false);
    if (!c.event) {
      EXPECT_TRUE(action.is<Action::Modify>());
      continue;
    }
    // Unlike an unreadable record, an unreadable Patch keeps both the location and the record in
    // Clean.
    const auto* clean = action.get<Action::Clean>();
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->install_location, fs::canonical(dir()));
    EXPECT_EQ(clean->config, record_);  // the record travels with it
    EXPECT_EQ(log.messages("installer::action").back(), "Error while reading the installation patch: " + *c.event);
  }
  // Deleting the whole entry and restoring only the location leaves no Patch value at all.
  ASSERT_TRUE(reg::delete_tree(kMachine, entry()));
  seed_location(dir());
  EXPECT_EQ(action_name(choose_action(true, false)), "Clean");  // Patch missing
}

TEST_F(ActionChoice, LocationThroughALinkIsCarriedCanonical) {
  fs::create_directory_symlink(dir(), root() / "link");
  // The empty last component adds a trailing separator, so the entry holds a link path ending in a
  // separator.
  seed_location(root() / "link" / "");
  LogCapture log;
  Action action = choose_action(true, false);  // no Patch
  // The location is resolved through the link to the real directory.
  EXPECT_EQ(clean_location(action), fs::canonical(dir()));
  seed_patch(0);
  write_record(record_);
  // Once Patch and a record exist, the same link location allows Uninstall.
  EXPECT_TRUE(choose_action(true, true).is<Action::Uninstall>());
}

// Each record points somewhere it may not: a file with parent-directory steps, an install_dir
// other than the entry's location, or a resource target outside it. Each one is reported as a
// deserialization error and gives Clean without a config.
TEST_F(ActionChoice, UnsoundRecordsGiveCleanWithoutARecord) {
  const fs::path other = root() / "other";
  fs::create_directories(other);
  InstallConfig climbing = record_;
  climbing.files[0] = "../../../etc/passwd";
  InstallConfig foreign = record_;
  foreign.install_dir = other;
  InstallConfig outside = record_;
  outside.resources[0].target_dir = other;
  for (const InstallConfig* record : {&climbing, &foreign, &outside}) {
    seed_location(dir());
    seed_patch(0);
    write_record(*record);
    LogCapture log;
    Action action = choose_action(true, true);
    ASSERT_TRUE(action.is<Action::Clean>());
    EXPECT_FALSE(action.get<Action::Clean>()->config);
    EXPECT_NE(log.messages("installer::action").back().find("can not be deserialized: `field `"),
              std::string::npos);
  }
}

// An additional installer that the release does not list is dropped from the record. The rest of
// the record is kept, and the dropped entry is logged.
TEST_F(ActionChoice, PlantedEntriesAreDroppedFromTheChosenRecord) {
  InstallConfig planted = record_;
  AdditionalInstaller evil = planted.additional_installers[0];
  // The same entry apart from its target, which names a program outside the installation
  // directory.
  evil.target = (root() / "evil.exe").string();
  planted.additional_installers.push_back(evil);
  seed_location(dir());
  seed_patch(0);
  write_record(planted);
  LogCapture log;
  Action action = choose_action(true, true);
  const auto* uninstall = action.get<Action::Uninstall>();
  ASSERT_NE(uninstall, nullptr);
  EXPECT_EQ(uninstall->config, record_);
  EXPECT_TRUE(log.contains("Installation record entry not made by this release, left in place: " +
                           json::debug_value(evil)));
}

}  // namespace
}  // namespace installer
