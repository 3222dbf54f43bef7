#include "folder_picker.hpp"

#include <optional>

#include "platform/folder_dialog.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

// The HRESULT of a text that cannot be mapped to Unicode.
constexpr std::int32_t kNoUnicodeTranslation = static_cast<std::int32_t>(0x80070459u);

bool is_existing_directory(const Path& path) {
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::Directory;
}

// `start`, or the nearest folder above it that exists; nothing when none does.
std::optional<Path> starting_folder(Path path) {
  while (!path.empty()) {
    if (is_existing_directory(path)) return path;
    Path parent = path.parent_path();
    if (parent == path) break;
    path = std::move(parent);
  }
  return std::nullopt;
}

WindowsError error(std::int32_t hresult) { return WindowsError::from_hresult(hresult); }

}  // namespace

Expected<Path, WindowsError> pick_folder(const Path& start) {
  platform::FolderDialog dialog = TRY(platform::FolderDialog::create(), error);
  if (auto folder = starting_folder(start)) {
    // A folder the shell cannot make an item of is dropped: the dialog opens
    // at its own default then.
    if (auto item = platform::shell_item_from_path(path_from_text(path_text_lossy(*folder)))) {
      if (const std::int32_t hr = dialog.set_folder(*item); hr < 0) return fail(error(hr));
    }
  }
  if (const std::int32_t hr = dialog.set_options(platform::kFosPickFolders); hr < 0) {
    return fail(error(hr));
  }
  if (const std::int32_t hr = dialog.show(); hr < 0) return fail(error(hr));
  const platform::ShellItem chosen = TRY(dialog.result(), error);
  Path path = TRY(platform::shell_item_display_name(chosen, platform::kSigdnFileSysPath), error);
  if (!path_text(path)) return fail(error(kNoUnicodeTranslation));
  return path;
}

}  // namespace installer
