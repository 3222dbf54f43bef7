// Start-menu shortcuts written into and removed from a fresh machine root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "install_config_builders.hpp"
#include "platform/faults.hpp"
#include "platform/shell_link.hpp"
#include "platform/system.hpp"
#include "start_menu.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Log target whose messages the tests read back through log.messages; messages logged under other
// targets are not counted.
constexpr std::string_view kTarget = "installer::start_menu";

class StartMenuTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    programs_ = *platform::known_folder(platform::KnownFolder::CommonPrograms);
    desktop_ = *platform::known_folder(platform::KnownFolder::PublicDesktop);
    (void)platform::known_folder(platform::KnownFolder::CommonStartup);
    fs::create_directories(install_dir());
  }

  // Lies below root(), so each test's targets and links stay inside its own machine root.
  fs::path install_dir() const { return root() / "Program Files" / "Pellora 2026.1"; }

  // A file below the installation directory.
  fs::path program(const std::string& name) const {
    // Creates any missing parent folders, so nested names work, and writes the name as the file's
    // content, so the target exists and fs::canonical can resolve it.
    const fs::path path = install_dir() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << name;
    return path;
  }

  StartMenuEntry entry(const fs::path& link, const std::string& target,
                       std::vector<std::string> arguments = {}, std::vector<Flag> flags = {}) const {
    // Every entry points at a file that program() has just created; a test that wants a missing
    // target has to remove it afterwards.
    return StartMenuEntry{program(target), std::move(arguments), link, std::move(flags), std::nullopt};
  }

  // Only install_dir and the entries are set; every other field keeps its default value.
  InstallConfig config_of(std::vector<StartMenuEntry> entries) const {
    InstallConfig config;
    config.install_dir = install_dir();
    config.start_menu_entries = std::move(entries);
    return config;
  }

  // Every path below the root's start menu and desktop, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> paths;
    // The parent of Programs is walked so that links and folders anywhere in the start menu are
    // listed. Both folders must exist, or the directory iterator throws.
    for (const fs::path& top : {programs_.parent_path(), desktop_}) {
      for (const auto& item : fs::recursive_directory_iterator(top)) paths.push_back(item.path().string());
    }
    // Iteration order is unspecified, so sorting is what lets two snapshots be compared with ==.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  fs::path programs_;
  fs::path desktop_;
};

TEST_F(StartMenuTest, TheReleaseShortcutsComeAndGoWithoutATrace) {
  InstallConfig config = new_install_config(install_dir(), root() / "install.log", Language::EN, false);
  config.products = {Product::Pellora};
  config.install_start_menu = true;
  // The build config supplies the release's own entries; the assert below expects exactly three.
  config = apply_build_config(std::move(config));
  ASSERT_EQ(config.start_menu_entries.size(), 3u);
  // Each target is created at its path relative to the install directory. The snapshot is taken
  // after that but before any link exists, so equality after removal shows that no link or folder
  // is left behind.
  for (const StartMenuEntry& e : config.start_menu_entries) program(e.target.lexically_relative(install_dir()).string());
  const auto before = tree();

  LogCapture log;
  ASSERT_TRUE(create_start_menu_entries(config));
  const StartMenuEntry& app = config.start_menu_entries[0];
  EXPECT_EQ(app.link_name, programs_ / "Quindle" / "Pellora 2026.1.lnk");
  auto link = platform::ShellLink::load(app.link_name);
  ASSERT_TRUE(link);
  // Links store the canonical target path, and the log line below uses the same form.
  EXPECT_EQ(link->target, fs::canonical(app.target).string());
  EXPECT_EQ(link->working_directory, install_dir().string());
  EXPECT_EQ(link->arguments, "");
  EXPECT_TRUE(log.contains("Creating start menu link `" + app.link_name.string() + "` to `" +
                           fs::canonical(app.target).string() + "`"));
  // Writing them again replaces them.
  ASSERT_TRUE(create_start_menu_entries(config));

  remove_start_menu_entries(config);
  EXPECT_EQ(tree(), before);
  const std::string folder = (programs_ / "Quindle").string();
  const auto messages = log.messages(kTarget);
  // The links were created twice but removed once, and the folder removal is logged exactly once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Remove start menu sub directory `" + folder + "`"), 1);
  EXPECT_TRUE(log.contains("Removed start menu entry `" + app.link_name.string() + "`"));
}

// The arguments are joined with single blanks and left unquoted, so {"--mode", "a b"} becomes
// "--mode a b".
TEST_F(StartMenuTest, ArgumentsAreJoinedWithBlanksAsTheyStand) {
  const fs::path link = programs_ / "Maker" / "Tool.lnk";
  ASSERT_TRUE(create_start_menu_entries(config_of({entry(link, "tool.exe", {"--mode", "a b"})})));
  auto loaded = platform::ShellLink::load(link);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->arguments, "--mode a b");
}

TEST_F(StartMenuTest, AMissingTargetFailsAfterItsFolderWasMade) {
  StartMenuEntry missing = entry(programs_ / "Maker" / "Sub" / "Gone.lnk", "gone.exe");
  // Deleting the file created by entry() makes canonicalization fail.
  fs::remove(missing.target);
  LogCapture log;
  auto created = create_start_menu_entries(config_of({missing}));
  ASSERT_FALSE(created);
  const auto* error = created.error().get<Error::FileCanonicalize>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, missing.target);
  // The link's folder already exists, so folders are made before the target is resolved, and a
  // failure leaves them in place.
  EXPECT_TRUE(fs::is_directory(programs_ / "Maker" / "Sub"));
  // Nothing is logged under kTarget, so the "Creating start menu link" message only comes after
  // canonicalization succeeds.
  EXPECT_TRUE(log.messages(kTarget).empty());
}

TEST_F(StartMenuTest, AFolderThatCannotBeDeterminedSkipsTheWholeRemoval) {
  const fs::path link = programs_ / "Maker" / "Tool.lnk";
  const InstallConfig config = config_of({entry(link, "tool.exe")});
  ASSERT_TRUE(create_start_menu_entries(config));
  struct Case {
    // Number of known_folder lookups that succeed before the injected failure. Together with the
    // cases, this shows the lookup order: start menu, then startup, then desktop.
    int passing_lookups;
    std::string error;
    std::string skip;
  };
  const Case cases[] = {
      {0, "Error while determining start menu directory: ", "Skipping start menu entry removal"},
      {1, "Error while determining start dir directory: ", "Skipping start menu entry removal"},
      {2, "Error while determining desktop directory: ", "Skipping desktop entry removal"},
  };
  for (const Case& c : cases) {
    // 0x80070005 is the access-denied HRESULT that known-folder lookups report. The fault lasts
    // only for this loop iteration.
    platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070005u), 1,
                                        c.passing_lookups);
    LogCapture log;
    remove_start_menu_entries(config);
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{c.error + "Access is denied. (0x80070005)", c.skip}));
    EXPECT_TRUE(fs::exists(link));
  }
}

TEST_F(StartMenuTest, KeptAndForeignShortcuts) {
  const fs::path kept = programs_ / "Maker" / "Kept" / "Kept.lnk";
  // Outside the three folders: the shortcut goes, the folders around it are
  // never taken for ours.
  const fs::path foreign_dir = root() / "Tools" / "X";
  const fs::path foreign = foreign_dir / "a.lnk";
  const fs::path desktop = desktop_ / "Pellora.lnk";
  // The first entry carries SkipUninstall, the second lies outside the start menu and desktop, and
  // the third lies directly on the desktop.
  const InstallConfig config = config_of({entry(kept, "a.exe", {}, {Flag::SkipUninstall}),
                                          entry(foreign, "b.exe"), entry(desktop, "c.exe")});
  ASSERT_TRUE(create_start_menu_entries(config));
  LogCapture log;
  remove_start_menu_entries(config);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_directory(foreign_dir));
  EXPECT_FALSE(fs::exists(desktop));
  EXPECT_TRUE(fs::is_directory(desktop_));
  // No sub-directory removal is tried, not even for Maker/Kept, which holds only the kept link.
  for (const auto& message : log.messages(kTarget)) {
    EXPECT_FALSE(message.starts_with("Remove start menu sub directory")) << message;
  }
}

TEST_F(StartMenuTest, SharedFoldersAreTriedDeepestFirstAndStayWhenNotEmpty) {
  const fs::path deep = programs_ / "Maker" / "A" / "B" / "Deep.lnk";
  const fs::path shallow = programs_ / "Maker" / "A" / "Shallow.lnk";
  const fs::path other = programs_ / "Maker" / "Other product.lnk";
  // This link belongs to a separate config, so Maker stays non-empty after the second config's
  // links are removed.
  ASSERT_TRUE(create_start_menu_entries(config_of({entry(other, "o.exe")})));
  const InstallConfig config = config_of({entry(deep, "d.exe"), entry(shallow, "s.exe")});
  ASSERT_TRUE(create_start_menu_entries(config));

  LogCapture log;
  remove_start_menu_entries(config);
  std::vector<std::string> tried;
  for (const auto& message : log.messages(kTarget)) {
    if (message.starts_with("Remove start menu sub directory ")) tried.push_back(message);
  }
  const auto shown = [&](const fs::path& p) { return "Remove start menu sub directory `" + p.string() + "`"; };
  // Each shared folder is tried once, from the deepest up; Maker is tried and stays because "Other
  // product.lnk" remains.
  EXPECT_EQ(tried, (std::vector<std::string>{shown(programs_ / "Maker/A/B"), shown(programs_ / "Maker/A"),
                                             shown(programs_ / "Maker")}));
  EXPECT_FALSE(fs::exists(programs_ / "Maker" / "A"));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace installer
