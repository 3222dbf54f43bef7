// The folder picker (the common file dialog in folder mode, FileOpenDialog with
// IShellItem): a real dialog where the desktop has one, a scripted one in tests.
//
// Which dialog shows:
// - scripted, when the machine root holds an answer file
//   <machine root>/Platform/FolderDialog/answer (set_folder_dialog_answer): its
//   first line is "cancel" (the user cancels) or "choose", and then the second
//   line is the folder the user chooses. Every show appends one line to
//   <machine root>/Platform/FolderDialog/shown: the options in hexadecimal, a
//   tab and the folder the dialog opened at (empty when none);
//   folder_dialog_shown() reads them back.
// - zenity (/usr/bin/zenity or /usr/local/bin/zenity), when it is present and a
//   desktop session is there (DISPLAY or WAYLAND_DISPLAY set);
// - otherwise no dialog can be created: REGDB_E_CLASSNOTREG.
//
// Every call returns an HRESULT (0 = S_OK); the user's cancelling is
// HRESULT_FROM_WIN32(ERROR_CANCELLED) (0x800704C7). Fault injection
// (platform/faults.hpp), codes are HRESULTs:
//   "folder_dialog.create", "folder_dialog.item_from_path",
//   "folder_dialog.set_folder", "folder_dialog.set_options", "folder_dialog.show",
//   "folder_dialog.get_result", "folder_dialog.display_name"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace installer::platform {

inline constexpr std::uint32_t kFosPickFolders = 0x20;
inline constexpr std::uint32_t kSigdnFileSysPath = 0x80058000u;

// A shell item (IShellItem) naming a file-system object.
struct ShellItem {
  Path path;
};

// SHCreateItemFromParsingName: an item for an existing file or folder;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing is there.
Expected<ShellItem, std::int32_t> shell_item_from_path(const Path& path);

class FolderDialog {
 public:
  // CoCreateInstance(CLSID_FileOpenDialog).
  static Expected<FolderDialog, std::int32_t> create();

  std::int32_t set_folder(const ShellItem& folder);
  std::int32_t set_options(std::uint32_t options);
  // Shows the dialog and blocks until the user closes it.
  std::int32_t show();
  // GetResult: the chosen item, after show succeeded (E_UNEXPECTED before).
  Expected<ShellItem, std::int32_t> result() const;

 private:
  enum class Kind { Scripted, Zenity };
  explicit FolderDialog(Kind kind, Path program) : kind_(kind), program_(std::move(program)) {}
  Kind kind_;
  Path program_;
  std::optional<Path> folder_;
  std::uint32_t options_ = 0;
  std::optional<Path> chosen_;
};

// IShellItem::GetDisplayName: the item's file-system path (only
// SIGDN_FILESYSPATH is offered; E_INVALIDARG for other forms).
Expected<Path, std::int32_t> shell_item_display_name(const ShellItem& item, std::uint32_t form);

// For tests: makes the dialog scripted with this answer (nothing: the user
// cancels), or removes the script (std::nullopt for `script`).
struct FolderDialogAnswer {
  std::optional<Path> choose;  // nothing: cancel
};
void set_folder_dialog_answer(std::optional<FolderDialogAnswer> script);

// What the scripted dialog was shown with, oldest first.
struct FolderDialogShown {
  std::uint32_t options = 0;
  std::optional<Path> folder;
};
std::vector<FolderDialogShown> folder_dialog_shown();

}  // namespace installer::platform
