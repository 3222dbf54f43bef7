/*
 * Exercises the Explorer file type association code: validating associations, building their
 * registry paths, writing them into the machine and user hives, and removing them again. Each
 * install or removal runs against a provisioned machine root, and outcomes are read back through
 * the registry seed helpers and the log lines captured for the registryfunctions target. An owner
 * record under the extension's InstalledVersion key decides whether an install may take over the
 * extension and whether a removal may delete it. Injected faults on transacted key creation and
 * tree deletion show that each hive succeeds or fails on its own.
 */
#include "explorer_integration/registryfunctions.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "platform/faults.hpp"
#include "platform/system_programs.hpp"
#include "product_registry.hpp"
#include "support/fresh_machine.hpp"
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
constexpr reg::Hive kUser = reg::Hive::CurrentUser;
constexpr const char* kTarget = "installer::explorer_integration::registryfunctions";

// Builds the association most tests use; only the verb group varies, so two calls with different
// groups share one extension and one file class.
FileTypeAssociation qdl(std::string group = "open") {
  FileTypeAssociation a;
  a.group = std::move(group);
  a.mime_type = ".qdl";
  a.file_type = "qdl_file";
  a.description = "QDORBIKA PLUS/QDORBIKA project file";
  a.text = "Open";
  a.executable_path = "C:\\Program Files\\Pellora 2026.1\\pellora.exe";
  return a;
}

InstallConfig with_associations(std::vector<FileTypeAssociation> list) {
  InstallConfig c;
  c.file_type_associations = std::move(list);
  return c;
}

// Writes an owner record for .qdl into the machine hive only, with the name as text and the three
// numbers as DWORDs.
void seed_owner(const std::string& name, std::uint32_t major, std::uint32_t minor,
                std::uint32_t priority) {
  const std::string path = "SOFTWARE\\Classes\\.qdl\\InstalledVersion";
  seed_text(kMachine, path, "name", name);
  seed_u32(kMachine, path, "major", major);
  seed_u32(kMachine, path, "minor", minor);
  seed_u32(kMachine, path, "priority", priority);
}

// Counts only messages logged under the registryfunctions target, so lines from other code do not
// change the totals.
int count_starting(const LogCapture& log, std::string_view prefix) {
  int n = 0;
  for (const auto& m : log.messages(kTarget)) n += m.starts_with(prefix) ? 1 : 0;
  return n;
}

class Associations : public testing::MachineRootTest {
 protected:
  // Provisioning the system programs gives run_assoc a cmd to launch; the last test shows that
  // without cmd the launch fails.
  void SetUp() override {
    testing::MachineRootTest::SetUp();
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }
  // Treats a hive as holding the association only when its open command is exactly the quoted
  // program path followed by the quoted %1 argument.
  static bool written(reg::Hive hive) {
    return text_of(hive, "SOFTWARE\\Classes\\qdl_file\\Shell\\open\\command", "") ==
           "\"C:\\Program Files\\Pellora 2026.1\\pellora.exe\" \"%1\"";
  }
};

TEST(FileAssociationEntries, PathsAndValues) {
  const auto e = file_association_entries(qdl());
  EXPECT_EQ(e.prog_id_key, "SOFTWARE\\Classes\\qdl_file");
  EXPECT_EQ(e.verb_key, "SOFTWARE\\Classes\\qdl_file\\Shell\\open");
  EXPECT_EQ(e.command_key, "SOFTWARE\\Classes\\qdl_file\\Shell\\open\\command");
  EXPECT_EQ(e.extension_key, "SOFTWARE\\Classes\\.qdl");
  EXPECT_EQ(e.version_key, "SOFTWARE\\Classes\\.qdl\\InstalledVersion");
  EXPECT_EQ(e.icon_key, "SOFTWARE\\Classes\\qdl_file\\DefaultIcon");
  // The command quotes the program path so its spaces survive, and the icon takes index 0 of the
  // executable.
  EXPECT_EQ(e.command_value, "\"C:\\Program Files\\Pellora 2026.1\\pellora.exe\" \"%1\"");
  EXPECT_EQ(e.icon_value, "C:\\Program Files\\Pellora 2026.1\\pellora.exe,0");
}

TEST_F(Associations, FreshMachineGetsBothHives) {
  LogCapture log;
  // With no owner record on a fresh machine, both hives are written and assoc runs once, as the
  // exact log sequence below requires.
  install_file_associations(with_associations({qdl()}));
  for (reg::Hive hive : {kMachine, kUser}) {
    EXPECT_TRUE(written(hive));
    EXPECT_EQ(text_of(hive, "SOFTWARE\\Classes\\.qdl", ""), "qdl_file");
    EXPECT_EQ(text_of(hive, "SOFTWARE\\Classes\\qdl_file", ""), "QDORBIKA PLUS/QDORBIKA project file");
    EXPECT_EQ(text_of(hive, "SOFTWARE\\Classes\\qdl_file\\DefaultIcon", ""),
              "C:\\Program Files\\Pellora 2026.1\\pellora.exe,0");
    EXPECT_EQ(text_of(hive, "SOFTWARE\\Classes\\qdl_file\\Shell\\open", ""), "Open");
    EXPECT_EQ(text_of(hive, "SOFTWARE\\Classes\\.qdl\\InstalledVersion", "name"), "Pellora");
  }
  EXPECT_EQ(log.messages(kTarget),
            (std::vector<std::string>{
                "Starting installing file association", "associate .qdl",
                "Result of assoc output \".qdl=qdl_file\\r\\n\""}));
}

TEST_F(Associations, OwnerRecordDecides) {
  struct Case {
    InstalledVersion owner;
    bool taken;
  };
  // By these cases the installer's own record is Pellora 2026.1 at priority 0: a record of the
  // same name is taken over, a newer version or a higher priority keeps the extension, and an
  // older version at equal priority, down to 0.0, loses it.
  const Case cases[] = {{{"Pellora", 2026, 1, 0}, true},  {{"Other", 2026, 2, 0}, false},
                        {{"Other", 2027, 0, 0}, false},   {{"Other", 2025, 9, 0}, true},
                        {{"Other", 2025, 1, 1}, false},   {{"Other", 0, 0, 0}, true}};
  for (const Case& c : cases) {
    // Each case gets its own fresh root, so the owner record and keys from the previous case do
    // not carry over.
    testing::FreshMachineRoot fresh;
    ASSERT_TRUE(platform::provision_system_programs(fresh.root()));
    seed_owner(c.owner.name, c.owner.major, c.owner.minor, c.owner.priority);
    LogCapture log;
    install_file_associations(with_associations({qdl()}));
    const std::string label = installed_version_debug(c.owner);
    EXPECT_EQ(written(kMachine), c.taken) << label;
    EXPECT_EQ(written(kUser), c.taken) << label;
    // When the extension is taken, assoc runs exactly once; a refused takeover logs no error at
    // all.
    EXPECT_EQ(count_starting(log, "Result of assoc output"), c.taken ? 1 : 0) << label;
    EXPECT_EQ(count_starting(log, "Could not"), 0) << label;
  }
}

TEST_F(Associations, AFailingHiveIsRolledBackAlone) {
  // Six keys per hive: the twelfth creation is the user's command key.
  platform::faults::ScopedFault fault("registry.create_key_transacted", 5, 1, 11);
  LogCapture log;
  install_file_associations(with_associations({qdl()}));
  // The machine hive finished before the fault, so its keys stay, while the user hive's
  // transaction rolls back every key it created, owner record included.
  EXPECT_TRUE(written(kMachine));
  EXPECT_FALSE(key_exists(kUser, "SOFTWARE\\Classes\\qdl_file"));
  EXPECT_FALSE(key_exists(kUser, "SOFTWARE\\Classes\\.qdl\\InstalledVersion"));
  EXPECT_EQ(count_starting(log, "Could not"), 1);
  // The failing hive appears in the message by its handle value, here the user hive's.
  EXPECT_TRUE(log.contains("Could not create file type association for qdl_file in "
                           "0xffffffff80000001: IO Error: Access is denied. (os error 5)"));
  // assoc still runs once, because the machine hive succeeded.
  EXPECT_EQ(count_starting(log, "Result of assoc output"), 1);
}

TEST_F(Associations, UnreadableOwnerRecordSkipsTheAssociation) {
  // Only the name is seeded, so reading the version numbers fails with file not found, and the
  // install skips the extension instead of overwriting it.
  seed_text(kMachine, "SOFTWARE\\Classes\\.qdl\\InstalledVersion", "name", "Other");
  LogCapture log;
  install_file_associations(with_associations({qdl()}));
  EXPECT_FALSE(written(kMachine));
  EXPECT_TRUE(log.contains("Could not find installed version in SOFTWARE\\Classes\\.qdl\\InstalledVersion: "
                           "IO Error: The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(count_starting(log, "Result of assoc output"), 0);
}

TEST_F(Associations, RemovalOfTwoVerbsOfOneExtension) {
  const auto config = with_associations({qdl("open"), qdl("testpreview")});
  install_file_associations(config);
  LogCapture log;
  uninstall_file_associations(config);
  for (reg::Hive hive : {kMachine, kUser}) {
    EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\qdl_file"));
    EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\.qdl\\InstalledVersion"));
  }
  // Two entries in two hives give four disassociate lines, and assoc runs four times.
  EXPECT_EQ(count_starting(log, "disassociate .qdl"), 4);
  // The second entry of each hive finds its trees gone already.
  EXPECT_EQ(count_starting(log, "Could not delete file type association for qdl_file in "), 2);
  // The machine hive's failure is named by its handle value.
  EXPECT_TRUE(log.contains("Could not delete file type association for qdl_file in 0xffffffff80000002: "
                           "IO Error: The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(count_starting(log, "Result of assoc output \".qdl=qdl_file\\r\\n\""), 4);
  EXPECT_EQ(count_starting(log, "Could not clean up registry for file association SOFTWARE\\Classes\\.qdl: "),
            3);  // assoc made the machine's key again once
}

// A file class that could not be deleted keeps the machine's extension key with
// the owner record in it: the removal over the same record, run again, finds
// the class and removes it with its extension key.
TEST_F(Associations, AClassThatCouldNotBeDeletedKeepsTheOwnerRecordForTheNextRemoval) {
  struct Case {
    const char* name;
    int skip;  // delete_tree calls let pass: the machine's class is the first, the user's the second
    reg::Hive failing;
  };
  for (const Case& c : {Case{"machine", 0, kMachine}, Case{"user", 1, kUser}}) {
    SCOPED_TRACE(c.name);
    testing::FreshMachineRoot fresh;
    ASSERT_TRUE(platform::provision_system_programs(fresh.root()));
    const auto config = with_associations({qdl()});
    install_file_associations(config);
    {
      // The fault fails one delete_tree call with error 5 after c.skip calls pass, so only the
      // chosen hive keeps its file class.
      platform::faults::ScopedFault fault("registry.delete_tree", 5, 1, c.skip);
      LogCapture log;
      uninstall_file_associations(config);
      EXPECT_TRUE(key_exists(c.failing, "SOFTWARE\\Classes\\qdl_file"));
      // In both cases the machine's owner record survives, which lets the second removal check
      // ownership again.
      EXPECT_TRUE(key_exists(kMachine, "SOFTWARE\\Classes\\.qdl\\InstalledVersion"));
      EXPECT_EQ(count_starting(log, "Could not delete file type association for qdl_file in "), 1);
    }
    LogCapture again;
    uninstall_file_associations(config);
    for (reg::Hive hive : {kMachine, kUser}) {
      EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\qdl_file"));
      EXPECT_FALSE(key_exists(hive, "SOFTWARE\\Classes\\.qdl\\InstalledVersion"));
    }
    // The second removal found the owner record, so it never reported it missing.
    EXPECT_EQ(count_starting(again, "Could not find installed version in "), 0);
  }
}

TEST_F(Associations, RemovalLeavesOthersAssociations) {
  install_file_associations(with_associations({qdl()}));
  // Another product's newer record now owns .qdl, so the removal leaves both hives alone and logs
  // only its start line.
  seed_owner("Other", 2026, 2, 0);
  LogCapture log;
  uninstall_file_associations(with_associations({qdl()}));
  EXPECT_TRUE(written(kMachine));
  EXPECT_TRUE(written(kUser));
  EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{"Uninstalling file association"});

  // A missing owner record is reported once per hive.
  ASSERT_TRUE(reg::delete_tree(kMachine, "SOFTWARE\\Classes\\.qdl\\InstalledVersion"));
  LogCapture missing;
  uninstall_file_associations(with_associations({qdl()}));
  EXPECT_EQ(count_starting(missing, "Could not find installed version in "), 2);
  EXPECT_TRUE(written(kMachine));
}

TEST_F(Associations, InvalidAssociationsReachNeitherRegistryNorCmd) {
  struct Case {
    std::string mime_type, group, file_type;
  };
  // Rejected cases: an extension without a leading dot or with only a dot, an extension containing
  // a slash or backslash, an empty or spaced verb, reserved class names in any letter case, a
  // class starting with a digit, and a class containing an ampersand.
  const Case cases[] = {
      {"qdl", "open", "qdl_file"},          {".", "open", "qdl_file"},
      {".q/dl", "open", "qdl_file"},        {".qdl\\x", "open", "qdl_file"},
      {".qdl", "", "qdl_file"},             {".qdl", "op en", "qdl_file"},
      {".qdl", "open", "CLSID"},            {".qdl", "open", "appid"},
      {".qdl", "open", "1qdl"},             {".qdl", "open", "qdl&calc"},
      {".qdl", "open", "Interface"},        {".qdl", "open", "TYPELIB"},
  };
  for (const Case& c : cases) {
    FileTypeAssociation a = qdl(c.group);
    a.mime_type = c.mime_type;
    a.file_type = c.file_type;
    EXPECT_FALSE(valid_file_type_association(a)) << c.mime_type << " " << c.group << " " << c.file_type;
    LogCapture log;
    install_file_associations(with_associations({a}));
    uninstall_file_associations(with_associations({a}));
    // The rejection is logged once by the install and once by the removal, and assoc never runs.
    EXPECT_EQ(count_starting(log, "Invalid file type association " + debug_quote(c.mime_type) + "=" +
                                      debug_quote(c.file_type)),
              2);
    EXPECT_EQ(count_starting(log, "Result of assoc output"), 0);
  }
  // The CLSID case wrote nothing under the real CLSID class.
  EXPECT_FALSE(key_exists(kMachine, "SOFTWARE\\Classes\\CLSID\\Shell"));
  // Dots, dashes, plus signs and underscores are accepted in the names, as is a dotted verb group.
  FileTypeAssociation ok = qdl("open.preview");
  ok.mime_type = ".x-y+z_1";
  ok.file_type = "Qd.File-2";
  EXPECT_TRUE(valid_file_type_association(ok));
}

TEST_F(Associations, EmptyListAndMissingCmd) {
  LogCapture empty;
  install_file_associations(InstallConfig{});
  // An empty list logs the start line and nothing else.
  EXPECT_EQ(empty.messages(kTarget), std::vector<std::string>{"Starting installing file association"});

  // With cmd removed from the system folder, launching assoc fails, and run_assoc logs the failure
  // once.
  std::filesystem::remove(platform::system_folder(root()) / "cmd");
  LogCapture log;
  run_assoc(".qdl", "qdl_file");
  EXPECT_EQ(count_starting(log, "execute assoc process call failed: "), 1);
}

}  // namespace
}  // namespace installer
