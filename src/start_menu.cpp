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
  for (auto f = folder.begin(); f != folder.end(); ++f, ++l) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (l == link.end() || *l != *f) return std::nullopt;
  }
  Path rest;
  for (; l != link.end(); ++l) rest /= *l;
  return rest;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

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
  for (const std::int32_t hr : {shell_link.set_working_directory(path_text_lossy(working_directory)),
                                shell_link.set_path(path_text_lossy(target)),
                                shell_link.set_arguments(joined_arguments(arguments))}) {
    if (hr < 0) return fail(WindowsError::from_hresult(hr));
  }
  if (const std::int32_t hr = shell_link.save(link); hr < 0) {
    return fail(WindowsError::from_hresult(hr));
  }
  return {};
}

Result<void> create_start_menu_entries(const InstallConfig& config) {
  for (const StartMenuEntry& entry : config.start_menu_entries) {
    if (const Path parent = entry.link_name.parent_path(); !parent.empty()) {
      TRY(create_dir_checked(parent));
    }
    const auto not_canonical = [&](OsError e) {
      return Error::FileCanonicalize{std::move(e), entry.target};
    };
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
      return;
    }
    folders.push_back(std::move(*folder));
  }

  std::vector<std::string> candidates;
  for (const StartMenuEntry& entry : config.start_menu_entries) {
    if (has_flag(entry.flags, Flag::SkipUninstall)) continue;
    for (const Path& folder : folders) {
      if (auto rest = relative_to(entry.link_name, folder)) {
        join_names_onto_dir(folder, path_components(*rest), candidates);
        break;
      }
    }
    // A shortcut outside the three folders is deleted, but no folder around it
    // is taken for one of ours.
    const std::string shown = path_text_lossy(entry.link_name);
    if (auto deleted = delete_file_if_exists(entry.link_name); deleted) {
      LOG_INFO(kTarget, "Removed start menu entry `{}`", shown);
    } else {
      LOG_ERROR(kTarget, "Error while remove start menu entry `{}`: {}", shown,
                fmt_error(deleted.error()));
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    return char_count(a) > char_count(b);
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const std::string& candidate : candidates) {
    if (auto removed = remove_empty_directories(path_from_text(candidate)); removed) {
      LOG_INFO(kTarget, "Remove start menu sub directory `{}`", candidate);
    } else {
      LOG_WARN(kTarget, "Error while removing start menu sub directory {}: {}", candidate,
               fmt_error(removed.error()));
    }
  }
}

}  // namespace installer
