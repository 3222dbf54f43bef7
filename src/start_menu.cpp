/*
 * Creates the shortcuts an InstallConfig lists and removes them again at uninstall. Removal first
 * resolves the three known shortcut folders and gives up entirely if any of them cannot be
 * resolved. It then deletes each shortcut relative to the known folder it lies under and collects
 * the folders between that known folder and the shortcut. Those folders are removed last, longest
 * text first, so a parent is tried after its children.
 */
#include "start_menu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "directories_utils.hpp"
#include "platform/fs.hpp"
#include "platform/shell_link.hpp"
#include "platform/system.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::start_menu";

// The HRESULT of a text that cannot be mapped to Unicode.
constexpr std::int32_t kNoUnicodeTranslation = static_cast<std::int32_t>(0x80070459u);

// One known folder, with the log texts used when its path cannot be found.
struct ShortcutFolder {
  platform::KnownFolder folder;
  const char* error_text;
  const char* skip_text;
};

constexpr std::array<ShortcutFolder, 3> kShortcutFolders = {{
    {platform::KnownFolder::CommonPrograms, "Error while determining start menu directory: ",
     "Skipping start menu entry removal"},
    {platform::KnownFolder::CommonStartup, "Error while determining start dir directory: ",
     "Skipping start menu entry removal"},
    {platform::KnownFolder::PublicDesktop, "Error while determining desktop directory: ",
     "Skipping desktop entry removal"},
}};

// A folder whose path has no Unicode text is refused with kNoUnicodeTranslation, just like a
// failed lookup.
Expected<Path, std::int32_t> shortcut_folder(platform::KnownFolder folder) {
  auto path = platform::known_folder(folder);
  if (!path) return fail(path.error());
  if (!path_text(*path)) return fail(kNoUnicodeTranslation);
  return *path;
}

// The rest of `link` below `folder`, compared component by component; nothing
// when the link does not lie below the folder.
std::optional<Path> relative_to(const Path& link, const Path& folder) {
  auto l = link.begin();
  // Advances both iterators together; each non-empty folder component must equal the link's
  // component at the same position.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++l) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (l == link.end() || *l != *f) return std::nullopt;
  }
  Path rest;
  // The link components left after the folder's form the relative path, file name included.
  for (; l != link.end(); ++l) rest /= *l;
  return rest;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" takes two bytes but
// counts as 1.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A folder between a known folder and a shortcut: its text, the known folder
// and its name below it.
struct FolderCandidate {
  std::string text;
  Path folder;
  std::string name;
};

// Arguments are joined with single spaces, without any quoting or escaping.
std::string joined_arguments(std::span<const std::string> arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += arguments[i];
  }
  return text;
}

}  // namespace

Expected<void, WindowsError> create_shortcut(const Path& working_directory, const Path& target,
                                             std::span<const std::string> arguments,
                                             const Path& link) {
  platform::ShellLink shell_link = TRY(platform::ShellLink::create(), WindowsError::from_hresult);
  // All three setters run, in order, before any result is checked; the first negative HRESULT is
  // then returned.
  for (const std::int32_t hr : {shell_link.set_working_directory(path_text_lossy(working_directory)),
                                shell_link.set_path(path_text_lossy(target)),
                                shell_link.set_arguments(joined_arguments(arguments))}) {
    if (hr < 0) return fail(WindowsError::from_hresult(hr));
  }
  // Nothing is written to disk before save; a failed setter returns before it is reached.
  if (const std::int32_t hr = shell_link.save(link); hr < 0) {
    return fail(WindowsError::from_hresult(hr));
  }
  return {};
}

Result<void> create_start_menu_entries(const InstallConfig& config) {
  for (const StartMenuEntry& entry : config.start_menu_entries) {
    // The link's parent folder is created first; a link with no parent folder skips this step.
    if (const Path parent = entry.link_name.parent_path(); !parent.empty()) {
      TRY(create_dir_checked(parent));
    }
    const auto not_canonical = [&](OsError e) {
      return Error::FileCanonicalize{std::move(e), entry.target};
    };
    // The shortcut points at the canonical target. A target that cannot be canonicalized stops
    // creation with FileCanonicalize, and shortcuts made for earlier entries stay in place.
    const Path canonical = TRY(platform::canonicalize(entry.target), not_canonical);
    LOG_INFO(kTarget, "Creating start menu link `{}` to `{}`", path_text_lossy(entry.link_name),
             path_text_lossy(canonical));
    TRY(create_shortcut(config.install_dir, canonical, entry.target_arguments, entry.link_name),
        Error::Windows);
  }
  return {};
}

void remove_start_menu_entries(const InstallConfig& config) {
  std::vector<Path> folders;
  for (const ShortcutFolder& known : kShortcutFolders) {
    auto folder = shortcut_folder(known.folder);
    if (!folder) {
      LOG_ERROR(kTarget, "{}{}", known.error_text, windows_error_text(folder.error()));
      LOG_INFO(kTarget, "{}", known.skip_text);
      // One unresolved known folder stops the whole removal, so no shortcut is deleted at all.
      return;
    }
    folders.push_back(std::move(*folder));
  }

  // Below the known folder that holds a shortcut, its folders and the
  // shortcut itself are reached without following a link.
  std::vector<FolderCandidate> candidates;
  for (const StartMenuEntry& entry : config.start_menu_entries) {
    // Entries flagged SkipUninstall are left on disk.
    if (has_flag(entry.flags, Flag::SkipUninstall)) continue;
    // Defaults for a shortcut outside the known folders: its parent folder and its bare file name.
    Path base = entry.link_name.parent_path();
    std::string name = entry.link_name.filename().native();
    for (const Path& folder : folders) {
      // The first known folder that contains the link wins, and the link's rest becomes its name
      // relative to that folder.
      if (auto rest = relative_to(entry.link_name, folder)) {
        for (auto& component : path_components(*rest)) {
          candidates.push_back({path_text_lossy(join_name(folder, component)), folder, std::move(component)});
        }
        base = folder;
        name = rest->native();
        break;
      }
    }
    // A shortcut outside the three folders is deleted, but no folder around it
    // is taken for one of ours.
    const std::string shown = path_text_lossy(entry.link_name);
    // A run that died while writing the shortcut left its unfinished file.
    if (auto left = delete_unfinished_files_below(base, name); !left) {
      LOG_ERROR(kTarget, "Error while remove start menu entry `{}`: {}", shown, fmt_error(left.error()));
    }
    // Each step's failure is only logged, so one bad entry never stops the others.
    if (auto deleted = delete_file_below(base, name); deleted) {
      LOG_INFO(kTarget, "Removed start menu entry `{}`", shown);
    } else {
      LOG_ERROR(kTarget, "Error while remove start menu entry `{}`: {}", shown,
                fmt_error(deleted.error()));
    }
  }

  // Longer texts come first, so a subfolder is tried before the folder that contains it; the
  // stable sort keeps collection order among texts of equal length.
  std::stable_sort(candidates.begin(), candidates.end(), [](const FolderCandidate& a, const FolderCandidate& b) {
    return char_count(a.text) > char_count(b.text);
  });
  // Drops a candidate whose text equals the one just before it, so a folder shared by consecutive
  // shortcuts is tried once.
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const FolderCandidate& a, const FolderCandidate& b) { return a.text == b.text; }),
                   candidates.end());
  for (const FolderCandidate& candidate : candidates) {
    // A failed removal is only a warning, and the next candidate is still tried.
    if (auto removed = remove_directory_below_if_empty(candidate.folder, candidate.name); removed) {
      LOG_INFO(kTarget, "Remove start menu sub directory `{}`", candidate.text);
    } else {
      LOG_WARN(kTarget, "Error while removing start menu sub directory {}: {}", candidate.text,
               fmt_error(removed.error()));
    }
  }
}

}  // namespace installer
