// The folder picker over the scripted dialog of the machine root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "folder_picker.hpp"
#include "platform/faults.hpp"
#include "platform/folder_dialog.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// The code pick_folder reports when the scripted answer is a cancel.
constexpr std::int32_t kCancelled = static_cast<std::int32_t>(0x800704C7u);

class FolderPickerTest : public ::testing::Test {
 protected:
  // Faults are cleared before and after each test, so a fault left by another test cannot fail
  // these picks.
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }
  testing::FreshMachineRoot machine;
};

TEST_F(FolderPickerTest, OpensAtTheNearestExistingFolderAndReturnsTheChoice) {
  const fs::path base = machine.scratch();
  std::ofstream(base / "file.txt") << "x";
  const fs::path chosen = base / "Chosen";
  struct Case {
    fs::path start;
    std::optional<fs::path> opened_at;
  };
  // Each start maps to the folder the dialog opens at: the nearest existing ancestor, or a file's
  // own folder. Empty and relative starts with no existing ancestor open without a starting
  // folder.
  const Case cases[] = {
      {base / "Program Files" / "Quindle" / "Pellora 2026.1", base},  // nothing below exists yet
      {base, base},
      {"", std::nullopt},
      {base / "file.txt", base},  // a file: its folder
      {"relative/never/there", std::nullopt},
  };
  // One answer serves every pick in the loop.
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{chosen});
  for (const Case& c : cases) {
    auto picked = pick_folder(c.start);
    ASSERT_TRUE(picked) << c.start;
    EXPECT_EQ(*picked, chosen);
  }
  const auto shown = platform::folder_dialog_shown();
  // There is one show per pick, in order, so shown[i] belongs to cases[i].
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].options, platform::kFosPickFolders) << cases[i].start;
    EXPECT_EQ(shown[i].folder, cases[i].opened_at) << cases[i].start;
  }
}

TEST_F(FolderPickerTest, CancelAndFailuresAreErrors) {
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{std::nullopt});
  auto cancelled = pick_folder(machine.scratch());
  ASSERT_FALSE(cancelled);
  // A cancel is an error carrying the dialog's cancel code.
  EXPECT_EQ(cancelled.error().code, kCancelled);

  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{machine.scratch()});
  {
    // An item that cannot be made for the start folder is dropped.
    platform::faults::ScopedFault fault("folder_dialog.item_from_path", static_cast<std::int32_t>(0x80004005u));
    // If the start item cannot be made, that is not an error. The dialog simply opens without a
    // starting folder.
    EXPECT_TRUE(pick_folder(machine.scratch()));
    EXPECT_EQ(platform::folder_dialog_shown().back().folder, std::nullopt);
  }
  // A failure at any other step ends the pick with that step's code, unchanged.
  for (const char* operation : {"folder_dialog.create", "folder_dialog.set_folder", "folder_dialog.set_options",
                                "folder_dialog.show", "folder_dialog.get_result", "folder_dialog.display_name"}) {
    platform::faults::ScopedFault fault(operation, static_cast<std::int32_t>(0x80070005u));
    auto picked = pick_folder(machine.scratch());
    ASSERT_FALSE(picked) << operation;
    EXPECT_EQ(picked.error().code, static_cast<std::int32_t>(0x80070005u)) << operation;
  }
}

}  // namespace
}  // namespace installer
