// The registry that an installation of the release leaves, and what its
// removal leaves, as whole-registry dumps; and every registry write failing in
// turn, which must leave the registry as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "defaults.hpp"
#include "explorer_integration/registryfunctions.hpp"
#include "install_config_builders.hpp"
#include "platform/faults.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "product_registry.hpp"
#include "support/child_process.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"
#include "support/registry_seed.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;
using testing::seed_text;

// Shorthands for the two hives that every check walks, and the failure code injected into each
// faulted registry call.
constexpr reg::Hive kMachine = reg::Hive::LocalMachine;
constexpr reg::Hive kUser = reg::Hive::CurrentUser;
constexpr std::uint32_t kStoreFailure = reg::kErrorRegistryIoFailed;

std::filesystem::path test_data_dir() {
  // INSTALLER_TEST_DATA overrides the folder of the golden files; otherwise the data folder beside
  // this source is used.
  if (const char* dir = std::getenv("INSTALLER_TEST_DATA")) return dir;
  return std::filesystem::path(__FILE__).parent_path() / "data";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // replaced again. For example, "a" to "aa" in "aa" gives "aaa", then searches from index 2 and
  // ends as "aaaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class InstalledState : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    platform::SystemOverrides overrides;
    // A fixed system time keeps the dumps compared with golden files from changing with the clock.
    overrides.time = platform::SystemTime{2026, 3, 7, 9, 5, 3, 0, 6};
    platform::set_system_overrides(overrides);
    std::filesystem::create_directories(root() / "Windows" / "Temp");
    // The system programs are provisioned into the machine root before the config is built; the
    // test stops if that fails.
    ASSERT_TRUE(platform::provision_system_programs(root()));
    // The foreign values go in before anything is written, so every dump includes them.
    seed_foreign_values();
    config_ = new_install_config(install_dir(), root() / "Windows" / "Temp" / "x.log", Language::EN, true);
    config_.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    // The config gets two products, and then the build's configuration is applied on top.
    config_ = apply_build_config(std::move(config_));
  }

  // Other programs' registrations in the shared lists, in both hives.
  static void seed_foreign_values() {
    for (reg::Hive hive : {kMachine, kUser}) {
      seed_text(hive, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
                "{00000000-1111-2222-3333-444444444444}", "Other Preview Handler");
      seed_text(hive, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                "{55555555-6666-7777-8888-999999999999}", "Other Extension");
    }
  }

  Path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }

  // Writes the release's uninstall entry, pointing at the installer copy under the installation
  // directory.
  Result<void> write_entry() const {
    return write_uninstall_key(install_dir(), install_dir() / "installer" / config_.installer_name,
                               kReleaseName, kReleaseName, std::nullopt, 1536000, true);
  }

  // The whole registry as machine_show prints it, the root written <ROOT>.
  std::string dump() const { return dump_of(root()); }
  static std::string dump_of(const Path& machine_root) {
    // The registry is read by running machine_show as a child process on this root; a nonzero
    // status fails the test.
    auto shown = testing::run_child(INSTALLER_MACHINE_SHOW, {"--root", machine_root.string(), "registry"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return replace_all(shown.out, machine_root.string(), "<ROOT>");
  }

  void expect_golden(const std::string& actual, const std::string& name) const {
    const auto path = test_data_dir() / name;
    // With INSTALLER_WRITE_GOLDEN set, the golden file is first rewritten from the actual dump.
    // The comparison that follows then passes, and the new file can be checked in.
    if (std::getenv("INSTALLER_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual, golden.str()) << name;
  }

  InstallConfig config_;
};

TEST_F(InstalledState, GoldenDumpsOfInstallAndRemoval) {
  // Products, file associations, then the uninstall entry are written. The dump after them, and
  // the dump after removing them in the same order, must match the stored files.
  ASSERT_TRUE(create_registries(config_));
  install_file_associations(config_);
  ASSERT_TRUE(write_entry());
  expect_golden(dump(), "registry_installed.txt");

  remove_registries(config_);
  uninstall_file_associations(config_);
  ASSERT_TRUE(delete_uninstall_key(kReleaseName));
  expect_golden(dump(), "registry_removed.txt");
}

// The next number of calls to let pass before the fault. CI tries the first
// eight and then every thirteenth; INSTALLER_FULL_SWEEP=1 tries every one.
int next_pass(int pass) {
  // The variable is read once. For example, passes 0 to 7 are tried, then 20, 33, 46 and so on.
  static const bool full = std::getenv("INSTALLER_FULL_SWEEP") != nullptr;
  return full || pass < 7 ? pass + 1 : pass + 13;
}

// The registry calls that write, each failed in turn after letting N calls pass.
const std::vector<std::string> kWriteOperations = {
    "registry.create_transaction", "registry.create_key_transacted", "registry.open_key_transacted",
    "registry.set_value", "registry.commit"};

TEST_F(InstalledState, EveryFailedWriteOfTheUninstallEntryLeavesNothing) {
  const std::string before = dump();
  for (const std::string& operation : kWriteOperations) {
    // Each pass lets one more call through before failing. The first pass at which the write
    // succeeds ends this operation, and the entry is deleted so the next operation starts from the
    // same registry.
    for (int pass = 0;; ++pass) {
      Result<void> written;
      {
        platform::faults::ScopedFault fault(operation, static_cast<std::int32_t>(kStoreFailure), 1, pass);
        written = write_entry();
      }
      if (written) {
        ASSERT_TRUE(delete_uninstall_key(kReleaseName));
        break;
      }
      // Failures of opening the key and of setting values come back as encoding errors; the rest
      // come back as I/O errors.
      const bool encode = operation == "registry.open_key_transacted" || operation == "registry.set_value";
      EXPECT_EQ(written.error().is<Error::RegistryEncodeError>(), encode) << operation << " " << pass;
      EXPECT_EQ(written.error().is<Error::Io>(), !encode) << operation << " " << pass;
      // Every failed write must leave the registry dump unchanged.
      ASSERT_EQ(dump(), before) << operation << " " << pass;
    }
  }
}

TEST_F(InstalledState, EveryFailedWriteOfTheProductRegistryLeavesNothing) {
  for (const std::string& operation : kWriteOperations) {
    testing::FreshMachineRoot fresh;  // a success below changes the registry
    seed_foreign_values();
    // The baseline includes the foreign values seeded into this fresh root.
    const std::string before = dump_of(fresh.root());
    // Passes follow next_pass, so only INSTALLER_FULL_SWEEP tries every one.
    for (int pass = 0;; pass = next_pass(pass)) {
      Result<void> created;
      {
        platform::faults::ScopedFault fault(operation, static_cast<std::int32_t>(kStoreFailure), 1, pass);
        created = create_registries(config_);
      }
      if (created) break;
      // The version record is written first: its four values and its writer
      // fail as encoding errors, everything else as I/O errors.
      const bool encode = operation == "registry.open_key_transacted" ||
                          (operation == "registry.set_value" && pass < 4);
      EXPECT_EQ(created.error().is<Error::RegistryEncodeError>(), encode) << operation << " " << pass;
      EXPECT_EQ(created.error().is<Error::Io>(), !encode) << operation << " " << pass;
      ASSERT_EQ(dump_of(fresh.root()), before) << operation << " " << pass;
    }
  }
}

TEST_F(InstalledState, EveryFailedWriteOfAnAssociationLeavesEachHiveWholeOrEmpty) {
  InstallConfig one;
  // Only the release's last association is used, and it must be the .qdl one.
  one.file_type_associations = {config_.file_type_associations.back()};
  const FileTypeAssociation& association = one.file_type_associations.front();
  ASSERT_EQ(association.mime_type, ".qdl");
  const auto entries = file_association_entries(association);
  // The six keys that one association writes in a hive.
  const std::vector<std::string> keys = {entries.extension_key, entries.version_key, entries.prog_id_key,
                                         entries.icon_key, entries.verb_key, entries.command_key};
  for (const std::string& operation : kWriteOperations) {
    for (int pass = 0;; ++pass) {
      testing::FreshMachineRoot fresh;  // no cmd here: assoc is not what this looks at
      LogCapture log;
      {
        platform::faults::ScopedFault fault(operation, static_cast<std::int32_t>(kStoreFailure), 1, pass);
        install_file_associations(one);
      }
      std::vector<std::string> failures;
      for (const auto& m : log.messages()) {
        if (m.starts_with("Could not create file type association for qdl_file in ")) failures.push_back(m);
      }
      int whole_hives = 0;
      for (reg::Hive hive : {kMachine, kUser}) {
        int present = 0;
        for (const auto& key : keys) present += testing::key_exists(hive, key) ? 1 : 0;
        // Each hive must hold all six keys or none of them.
        EXPECT_TRUE(present == 0 || present == 6) << operation << " " << pass;
        whole_hives += present == 6 ? 1 : 0;
      }
      // No logged failure means the fault never hit, so both hives are whole and the sweep of this
      // operation ends.
      if (failures.empty()) {
        EXPECT_EQ(whole_hives, 2);
        break;
      }
      // Otherwise exactly one failure is logged and exactly one hive stayed whole, and the message
      // must carry the expected hive text.
      ASSERT_EQ(failures.size(), 1u) << operation << " " << pass;
      EXPECT_EQ(whole_hives, 1) << operation << " " << pass;
      EXPECT_TRUE(failures[0].find(" in 0xffffffff8000000") != std::string::npos) << failures[0];
    }
  }
}

}  // namespace
}  // namespace installer
