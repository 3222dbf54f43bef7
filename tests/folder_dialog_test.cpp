/*
 * Tests the scripted folder dialog of the machine root through the same steps a caller takes:
 * create, set_folder, set_options, show, result and display name. set_folder_dialog_answer decides
 * what show does, returning either a chosen folder or a cancel. folder_dialog_shown records the
 * options and starting folder of each show, in order. With no answer and no desktop, creation
 * fails as an unregistered class, and each step has a named fault that makes it fail with a given
 * code.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/faults.hpp"
#include "platform/folder_dialog.hpp"
#include "platform/win32_codes.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace win32 = platform::win32;
using platform::FolderDialog;

// The code show returns when the scripted answer is a cancel.
constexpr std::int32_t kCancelled = static_cast<std::int32_t>(0x800704C7u);

class FolderDialogTest : public ::testing::Test {
 protected:
  // Each test gets its own machine root, with a scratch directory for its folders.
  testing::FreshMachineRoot machine;
};

TEST_F(FolderDialogTest, ScriptedDialogReturnsTheChosenFolder) {
  const fs::path start = machine.scratch() / "Program Files";
  fs::create_directories(start);
  // A non-ASCII name checks that the path survives the round trip through the display name
  // unchanged.
  const fs::path chosen = machine.scratch() / "Chosen \u00e9";
  // The answer is set before create and serves every dialog shown afterwards.
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{chosen});

  auto dialog = FolderDialog::create();
  ASSERT_TRUE(dialog);
  auto item = platform::shell_item_from_path(start);
  ASSERT_TRUE(item);
  EXPECT_EQ(dialog->set_folder(*item), 0);
  EXPECT_EQ(dialog->set_options(platform::kFosPickFolders), 0);
  // Asking for the result before show fails with this fixed code.
  EXPECT_EQ(dialog->result().error(), static_cast<std::int32_t>(0x8000FFFFu));  // before show
  ASSERT_EQ(dialog->show(), 0);
  auto result = dialog->result();
  ASSERT_TRUE(result);
  EXPECT_EQ(platform::shell_item_display_name(*result, platform::kSigdnFileSysPath).value(), chosen);
  // Only the file-system path form is supported. Any other kind of display name gives
  // kEInvalidArg.
  EXPECT_EQ(platform::shell_item_display_name(*result, 0).error(), win32::kEInvalidArg);

  // Without a starting folder.
  auto second = FolderDialog::create();
  // This dialog never gets set_folder, so its show is recorded with no folder.
  ASSERT_EQ(second->set_options(platform::kFosPickFolders), 0);
  ASSERT_EQ(second->show(), 0);
  // Each show is recorded in order, both dialogs included.
  const auto shown = platform::folder_dialog_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].options, platform::kFosPickFolders);
  EXPECT_EQ(shown[0].folder, start);
  EXPECT_EQ(shown[1].folder, std::nullopt);
}

TEST_F(FolderDialogTest, UserCancels) {
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{std::nullopt});
  auto dialog = FolderDialog::create();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->show(), kCancelled);
  // After a cancel there is no result.
  EXPECT_FALSE(dialog->result());
}

TEST_F(FolderDialogTest, NoDialogWithoutScriptOrDesktop) {
  // Both display variables are unset for this test and restored when it ends.
  testing::ScopedEnv no_x11("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{machine.scratch()});
  // Setting nullopt clears the earlier answer, so no script is left.
  platform::set_folder_dialog_answer(std::nullopt);
  auto dialog = FolderDialog::create();
  ASSERT_FALSE(dialog);
  // Without a script and without a display, creation fails as an unregistered class.
  EXPECT_EQ(dialog.error(), win32::kRegdbEClassNotReg);
}

TEST_F(FolderDialogTest, ItemsNameExistingObjectsOnly) {
  // Items are made only for existing paths. A missing path gives file-not-found as an HRESULT, and
  // an empty path gives kEInvalidArg.
  EXPECT_EQ(platform::shell_item_from_path(machine.scratch() / "missing").error(),
            win32::hresult_from_win32(win32::kErrorFileNotFound));
  EXPECT_EQ(platform::shell_item_from_path("").error(), win32::kEInvalidArg);
  EXPECT_TRUE(platform::shell_item_from_path(machine.scratch()));
}

TEST_F(FolderDialogTest, InjectedFaults) {
  platform::set_folder_dialog_answer(platform::FolderDialogAnswer{machine.scratch()});
  const std::int32_t code = win32::kEFail;
  {
    platform::faults::ScopedFault fault("folder_dialog.create", code);
    EXPECT_EQ(FolderDialog::create().error(), code);
  }
  {
    platform::faults::ScopedFault fault("folder_dialog.item_from_path", code);
    EXPECT_EQ(platform::shell_item_from_path(machine.scratch()).error(), code);
  }
  auto dialog = FolderDialog::create();
  ASSERT_TRUE(dialog);
  // The item is built directly, so this step's fault does not depend on shell_item_from_path.
  const platform::ShellItem item{machine.scratch()};
  {
    platform::faults::ScopedFault fault("folder_dialog.set_folder", code);
    EXPECT_EQ(dialog->set_folder(item), code);
  }
  {
    platform::faults::ScopedFault fault("folder_dialog.set_options", code);
    EXPECT_EQ(dialog->set_options(platform::kFosPickFolders), code);
  }
  {
    platform::faults::ScopedFault fault("folder_dialog.show", code);
    EXPECT_EQ(dialog->show(), code);
  }
  // Outside the fault scope show succeeds, which result needs before its own fault can be tested.
  ASSERT_EQ(dialog->show(), 0);
  {
    platform::faults::ScopedFault fault("folder_dialog.get_result", code);
    EXPECT_EQ(dialog->result().error(), code);
  }
  platform::faults::ScopedFault fault("folder_dialog.display_name", code);
  EXPECT_EQ(platform::shell_item_display_name(item, platform::kSigdnFileSysPath).error(), code);
}

}  // namespace
}  // namespace installer
