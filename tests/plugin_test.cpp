// The plug-in install on a fresh machine where another product of the family
// is installed: the choice of the product, the refusals that touch nothing,
// and the install into the product's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "install_config_file.hpp"
#include "plugin.hpp"
#include "support/files.hpp"
#include "support/release_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Fixture for the plug-in tests: each test gets its own ReleaseMachine and a host product
// directory holding two files whose contents the tests later check are unchanged.
class PluginTest : public ::testing::Test {
 protected:
  // Seeds the host directory before any test body runs, so every case has a real install location
  // to match against.
  PluginTest() {
    fs::create_directories(host_dir());
    std::ofstream(host_dir() / "qdorbika.exe") << "host program";
    std::ofstream(host_dir() / "settings.ini") << "host settings";
  }
  fs::path host_dir() const { return machine_.root() / "Program Files" / "Quindle" / "QD Orbika 2026.1"; }
  fs::path log_file() const { return machine_.root() / "plugin.log"; }
  // Builds the host's entry for the installable list. The defaults (2026, 1, Installed) match this
  // release, so host(2025, 2) is an entry at the same directory but with another version.
  Installable host(std::uint32_t major = 2026, std::uint32_t minor = 1,
                   PluginState state = PluginState::Installed) const {
    Installable installable;
    installable.name = "QD Orbika 2026.1";
    installable.install_location = host_dir().string();
    installable.products = {Product::QDOrbika};
    installable.product = Product::QDOrbika;
    installable.major = major;
    installable.minor = minor;
    installable.plugin_state = state;
    return installable;
  }
  // Passes the fixture's log file and English through, so each case varies only the agreement, the
  // list and the directory.
  Result<void> silent(bool accepted, const std::vector<Installable>& list,
                      std::optional<std::string> dir) const {
    return silent_plugin_install(accepted, list, dir, log_file(), Language::EN);
  }

  testing::ReleaseMachine machine_;
};

TEST_F(PluginTest, HeadlessRefusalsTouchNothing) {
  const std::string dir = host_dir().string();
  struct Case {
    std::string name;
    bool accepted;
    std::vector<Installable> list;
    std::optional<std::string> dir;
    std::string error;
  };
  // Four cases share this message: a directory that differs only by a trailing separator, one that
  // differs only by letter case, a version mismatch, and an empty list. Each leaves no product
  // selected.
  const std::string none = "Wrong configuration encountered: No selected product";
  const Case cases[] = {
      {"no agreement, no dir", false, {host()}, std::nullopt, "Missing term and condition for silent installer"},
      {"no dir", true, {host()}, std::nullopt, "Wrong configuration encountered: Please enter install directory"},
      {"trailing separator", true, {host()}, dir + "/", none},
      {"other case", true, {host()}, machine_.root().string() + "/Program Files/Quindle/QD ORBIKA 2026.1", none},
      {"other version", true, {host(2025, 2)}, dir, none},
      {"nothing installed", true, {}, dir, none},
  };
  // The machine is captured once before all cases and compared once after the loop, so a change
  // made by any refusal shows up.
  const std::string before = machine_.state();
  for (const Case& c : cases) {
    LogCapture log;
    auto result = silent(c.accepted, c.list, c.dir);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(fmt_error(result.error()), c.error) << c.name;
    // The match message must be absent, because each refusal happens before any product is chosen.
    EXPECT_FALSE(log.contains("Found installable matched by install dir and version")) << c.name;
  }
  EXPECT_EQ(machine_.state(), before);
  // With no installable given, the direct install also fails.
  EXPECT_FALSE(run_plugin_install(log_file(), std::nullopt, Language::EN));
}

TEST_F(PluginTest, InstallsThisReleaseIntoTheFirstMatchingProduct) {
  // Only the first match is used: the second, an older patch, would need a
  // record that is not there.
  const std::vector<Installable> list = {host(2025, 2), host(), host(2026, 1, PluginState::ServicePack)};
  LogCapture log;
  auto result = silent(true, list, host_dir().string());
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(log.contains("Found installable matched by install dir and version"));
  // Only one message comes from installer::plugin, although the third entry has the same directory
  // and version as the second.
  EXPECT_TRUE(log.messages("installer::plugin").size() == 1u);

  // The record written into the host directory names this release. Its files and products are
  // empty, and it lists six resources, each of whose files must exist at its target directory.
  auto record = read_install_config(host_dir());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->application_name, "Pellora");
  EXPECT_EQ(record->installer_name, "pellora2026.1.exe");
  EXPECT_EQ(record->log_file, log_file());
  EXPECT_TRUE(record->files.empty());
  EXPECT_TRUE(record->products.empty());
  EXPECT_EQ(record->resources.size(), 6u);
  for (const auto& resource : record->resources) {
    for (const auto& name : resource.files) {
      EXPECT_TRUE(fs::exists(join_name(resource.target_dir, name))) << name;
    }
  }
  // The running installer is copied into the host's installer subfolder, and the uninstall entry
  // points at the host directory.
  EXPECT_EQ(read_all(host_dir() / "installer" / "pellora2026.1.exe"), read_all(machine_.executable()));
  EXPECT_EQ(machine_.uninstall_value("InstallLocation"), host_dir().string());
  // The host's own files keep their contents through the install.
  EXPECT_EQ(read_all(host_dir() / "qdorbika.exe"), "host program");
  EXPECT_EQ(read_all(host_dir() / "settings.ini"), "host settings");
}

// A ServicePack state needs an existing install_config.json. None is there, so reading fails, and
// the message carries the path built from the canonical host directory.
TEST_F(PluginTest, AnOlderPatchNeedsItsRecord) {
  auto result = run_plugin_install(log_file(), host(2026, 1, PluginState::ServicePack), Language::EN);
  ASSERT_FALSE(result);
  const std::string text = fmt_error(result.error());
  const std::string file = fs::canonical(host_dir()).string() + "/install_config.json";
  EXPECT_EQ(text, "Wrong configuration encountered: Could not read config file: installation "
                  "configuration file `" + file + "` can not be opened: `No such file or directory (os error 2)`");
}

// A record that another product wrote sits in the host directory, so the install must refuse
// without changing anything.
TEST_F(PluginTest, AnotherProductsRecordIsNeverTouched) {
  InstallConfig foreign = new_install_config(host_dir(), "host.log", Language::EN, false);
  foreign.application_name = "QD Orbika";
  foreign.files = {"qdorbika.exe"};
  // The loop runs two rounds. The empty string selects a well-formed foreign record written
  // through write_install_config_json, and the other string is a file that is not JSON.
  for (const std::string& content : {std::string(), std::string("{ not json")}) {
    if (content.empty()) {
      ASSERT_TRUE(write_install_config_json(host_dir(), foreign));
    } else {
      std::ofstream(host_dir() / "install_config.json", std::ios::binary | std::ios::trunc) << content;
    }
    const std::string before = machine_.state();
    // Both states are tried against one snapshot, which is taken again for each content.
    for (const PluginState state : {PluginState::Installed, PluginState::ServicePack}) {
      auto result = run_plugin_install(log_file(), host(2026, 1, state), Language::EN);
      ASSERT_FALSE(result);
      const std::string text = fmt_error(result.error());
      // Only a ServicePack run over the unreadable file fails while reading it. Every other
      // combination is refused as another product's record.
      if (state == PluginState::ServicePack && !content.empty()) {
        EXPECT_TRUE(text.starts_with("Wrong configuration encountered: Could not read config file: ")) << text;
      } else {
        EXPECT_EQ(text, "Wrong configuration encountered: Install directory holds another product's "
                        "installation record");
      }
      EXPECT_EQ(machine_.state(), before);
    }
  }
}

}  // namespace
}  // namespace installer
