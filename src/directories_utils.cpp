/*
 * Path helpers for installing and uninstalling: splitting paths into their ancestor folders,
 * ordering folder lists so that deeper folders come first, and removing files and empty folders.
 * Two removal families exist. The path-based ones act on the path as given. The "below" ones open
 * the base folder and walk to the entry's parent through walk_to_parent without following links,
 * then act on the last name through that parent handle. In both, a missing entry is logged as
 * information and counts as success. Other failures are logged and returned as Error values that
 * carry the path.
 */
#include "directories_utils.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace installer {

bool forbidden_in_windows_paths(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and the six characters " < > | * ? are refused; ':' and both
    // separators pass, and UTF-8 multibyte bytes (0x80 and up) pass too.
    if (byte < 0x20 || std::string_view("\"<>|*?").find(c) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

constexpr const char* kTarget = "installer::directories_utils";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view piece) {
  // Only the first two characters are looked at, so "C:foo" also counts as a drive prefix and
  // "foo" becomes the first part.
  return piece.size() >= 2 && piece[1] == ':' &&
         ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
}

// Splits a path into its components by Windows rules: both separators, repeated
// separators collapse, "." disappears, a drive or a UNC share is a prefix.
struct Components {
  std::vector<std::string_view> parts;  // "..", and names
};

Components split_components(std::string_view path) {
  Components out;
  std::size_t i = 0;
  // A UNC prefix (\\server\share) or a drive (C:) comes first.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    i = 2;
    // Two pieces, the server and the share, each followed by any run of separators.
    for (int pieces = 0; pieces < 2 && i < path.size(); ++pieces) {
      while (i < path.size() && !is_separator(path[i])) ++i;
      while (i < path.size() && is_separator(path[i])) ++i;
    }
  } else if (is_drive(path)) {
    i = 2;
  }
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view piece = path.substr(start, i - start);
    // Empty pieces come from a trailing separator.
    if (piece.empty() || piece == ".") continue;
    out.parts.push_back(piece);
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so length is measured in
  // characters rather than bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

template <class S>
std::vector<std::string> parent_directories_of(std::span<const S> names) {
  std::vector<std::string> all;
  for (const auto& name : names) {
    auto parts = path_components(Path(std::string(name)));
    all.insert(all.end(), std::make_move_iterator(parts.begin()),
               std::make_move_iterator(parts.end()));
  }
  // The plain sort makes equal strings adjacent, and the stable length sort keeps them adjacent,
  // which the unique step needs. For "a/b/c.txt" and "a/d.txt" the list goes from ["a", "a",
  // "a/b"] to ["a/b", "a"]. Since an ancestor is a strictly shorter prefix, every folder precedes
  // the folders that contain it.
  std::sort(all.begin(), all.end());
  sort_longest_first_unique(all);
  return all;
}

// Whether a failed look-up means that the entry is not there: the name, or a
// folder on its way, is missing (a file standing where a folder should be).
bool is_gone(const OsError& error) {
  return error.kind == platform::OsErrorKind::NotFound || error.kind == platform::OsErrorKind::NotADirectory;
}

// The folder that holds the last name of `name` below `base`, reached without
// following a link, and that name; nothing when the base or a folder on the
// way is missing.
struct Below {
  platform::Directory parent;
  std::string last;
};

Expected<std::optional<Below>, OsError> walk_to_parent(const Path& base, std::string_view name) {
  std::vector<std::string> parts = split_name(name);
  std::erase(parts, ".");
  // Refusing ".." and an empty name keeps every walk inside the base.
  if (parts.empty() || std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return fail(platform::os_error_invalid_input());
  }
  auto opened = platform::Directory::open(base);
  if (!opened) {
    if (is_gone(opened.error())) return std::optional<Below>();
    return fail(std::move(opened.error()));
  }
  // The last name is split off so that only its parent is opened and the entry itself is acted on
  // through the parent handle.
  std::string last = std::move(parts.back());
  parts.pop_back();
  auto parent = opened->open_below(parts, false);
  if (!parent) {
    if (is_gone(parent.error())) return std::optional<Below>();
    return fail(std::move(parent.error()));
  }
  return std::optional<Below>(Below{std::move(*parent), std::move(last)});
}

// The entry's own metadata; nothing when it is missing.
Expected<std::optional<platform::Metadata>, OsError> entry_below(const Below& below) {
  auto meta = below.parent.entry_metadata(below.last);
  if (!meta) {
    if (is_gone(meta.error())) return std::optional<platform::Metadata>();
    return fail(std::move(meta.error()));
  }
  return std::optional<platform::Metadata>(*meta);
}

void log_file_gone(const Path& path) {
  LOG_INFO("installer::uninstall", "Could not delete file {}, since it does not exist",
           path_text_lossy(path));
}

void log_directory_gone(const std::string& shown) {
  LOG_INFO(kTarget, "Could not delete directory {}. Since it does not exist", shown);
}

Result<void> directory_read_failure(const std::string& shown, OsError error) {
  LOG_ERROR(kTarget, "Could not read directory {}: {}", shown, platform::os_error_text(error));
  return fail(Error::Io{std::move(error)});
}

Result<void> directory_delete_failure(const std::string& shown, OsError error, const Path& path) {
  Error failure = Error::DirectoryDelete{std::move(error), path};
  LOG_ERROR(kTarget, "Could not delete directory {}: {}", shown, fmt_error(failure));
  return fail(std::move(failure));
}

// Deletes the entry that `below` names, found to be of `type`.
Result<void> delete_file_at(const Below& below, platform::FileType type, const Path& path) {
  const auto failed = with_path<Error::FileDeletion>(path);
  switch (type) {
    case platform::FileType::File:
    // A link is removed as a link by remove_file. Folders and other entry types are refused with a
    // FileDeletion error rather than removed.
    case platform::FileType::Symlink: break;
    case platform::FileType::Directory: return fail(failed(platform::os_error_is_a_directory()));
    case platform::FileType::Other:
      return fail(failed(platform::os_error_custom("not a regular file", platform::OsErrorKind::InvalidInput)));
  }
  TRY(below.parent.remove_file(below.last), failed);
  return {};
}

// Removes the folder that `below` names when it is empty.
Result<void> remove_directory_at(const Below& below, const std::string& shown, const Path& path) {
  auto dir = below.parent.open_below(std::span<const std::string>(&below.last, 1), false);
  if (!dir) {
    // Here only NotFound counts as gone, unlike is_gone, so a file standing at this name is
    // reported as a read failure.
    if (dir.error().kind == platform::OsErrorKind::NotFound) {
      log_directory_gone(shown);
      return {};
    }
    return directory_read_failure(shown, std::move(dir.error()));
  }
  auto entries = dir->list();
  if (!entries) return directory_read_failure(shown, std::move(entries.error()));
  // A folder that is not empty is left in place and still counts as success.
  if (!entries->empty()) {
    LOG_INFO(kTarget, "{} is not empty. Won't clean", shown);
    return {};
  }
  if (auto removed = below.parent.remove_directory(below.last); !removed) {
    return directory_delete_failure(shown, std::move(removed.error()), path);
  }
  LOG_INFO(kTarget, "Directory {} deleted", shown);
  return {};
}

}  // namespace

std::vector<std::string> path_components(const Path& path) {
  Components c = split_components(path.native());
  std::vector<std::string_view>& parts = c.parts;
  // The last component is the file name when it is a name.
  if (!parts.empty() && parts.back() != "..") parts.pop_back();
  std::vector<std::string> result;
  std::string running;
  for (std::string_view part : parts) {
    // ".." is skipped, not applied, and the drive or share prefix is already gone, so the results
    // are relative. "C:\app\bin\tool.exe" gives ["app", "app/bin"].
    if (part == "..") continue;
    running += utf8_lossy(part);
    result.push_back(running);
    running += '/';
  }
  return result;
}

void sort_longest_first_unique(std::vector<std::string>& texts) {
  std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return char_count(a) > char_count(b);
  });
  // std::unique removes only adjacent duplicates, so a caller that wants full de-duplication must
  // first place equal strings next to each other.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

std::vector<std::string> parent_directories(std::span<const std::string> names) {
  return parent_directories_of(names);
}

std::vector<std::string> parent_directories(std::span<const std::string_view> names) {
  return parent_directories_of(names);
}

Result<void> remove_directory_tree_if_empty(const Path& path) {
  const std::string shown = path_text_lossy(path);
  // Any metadata failure, not only a missing path, is logged as a missing folder and counts as
  // success.
  if (!platform::metadata(path)) {
    LOG_INFO(kTarget, "Could not delete directory {}. Since it does not exist", shown);
    return {};
  }
  auto entries = platform::list_directory(path);
  if (!entries) {
    LOG_ERROR(kTarget, "Could not read directory {}: {}", shown,
              platform::os_error_text(entries.error()));
    return fail(Error::Io{entries.error()});
  }
  if (!entries->empty()) {
    LOG_INFO(kTarget, "{} is not empty. Won't clean", shown);
    return {};
  }
  if (auto removed = platform::remove_directory(path); !removed) {
    Error error = Error::DirectoryDelete{removed.error(), path};
    LOG_ERROR(kTarget, "Could not delete directory {}: {}", shown, fmt_error(error));
    return fail(std::move(error));
  }
  LOG_INFO(kTarget, "Directory {} deleted", shown);
  return {};
}

void join_names_onto_dir(const Path& dir, std::span<const std::string> names,
                         std::vector<std::string>& out) {
  for (const auto& name : names) out.push_back(path_text_lossy(join_name(dir, name)));
}

Result<void> delete_file_if_exists(const Path& path) {
  // Any metadata failure counts as a missing file.
  if (!platform::metadata(path)) {
    LOG_INFO("installer::uninstall", "Could not delete file {}, since it does not exist",
             path_text_lossy(path));
    return {};
  }
  TRY(platform::remove_file(path), with_path<Error::FileDeletion>(path));
  return {};
}

}  // namespace installer

namespace installer {

namespace {

// An entry below a base, reached without following links, with its type.
struct FoundBelow {
  Below below;
  platform::FileType type;
};

// Finds `name` below `base` for a removal of a file or an entry; nothing (the
// absence logged) when it or a folder on the way is missing.
Result<std::optional<FoundBelow>> find_below(const Path& base, std::string_view name, const Path& path) {
  const auto failed = with_path<Error::FileDeletion>(path);
  // A walk or metadata failure becomes a FileDeletion error for the joined path.
  auto below = TRY(walk_to_parent(base, name), failed);
  if (!below) {
    log_file_gone(path);
    return std::optional<FoundBelow>();
  }
  auto meta = TRY(entry_below(*below), failed);
  if (!meta) {
    log_file_gone(path);
    return std::optional<FoundBelow>();
  }
  return std::optional<FoundBelow>(FoundBelow{std::move(*below), meta->type});
}

}  // namespace

Path resolved_base(const Path& base) {
  auto resolved = platform::canonicalize(base);
  // When canonicalization fails, the base is returned unchanged.
  return resolved ? std::move(*resolved) : base;
}

Result<void> delete_file_below(const Path& base, std::string_view name) {
  const Path path = join_name(base, name);
  auto found = TRY(find_below(base, name, path));
  if (!found) return {};
  return delete_file_at(found->below, found->type, path);
}

// Matches ".<name>.<16 lowercase hex digits>.tmp". For name "app.exe",
// ".app.exe.00000000000000ff.tmp" matches: stripping the dot and ".tmp" leaves 24 characters,
// which is 7 + 1 + 16. Uppercase hex digits or any other length do not match.
bool unfinished_file_name(std::string_view entry, std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr std::size_t kDigits = 16;
  if (name.empty() || !entry.starts_with('.') || !entry.ends_with(kTail)) return false;
  entry.remove_prefix(1);
  entry.remove_suffix(kTail.size());
  if (entry.size() != name.size() + 1 + kDigits || !entry.starts_with(name) || entry[name.size()] != '.') {
    return false;
  }
  return entry.substr(name.size() + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the matching leftovers beside `name`, not `name` itself. A missing base or folder
// returns success without a log entry.
Result<void> delete_unfinished_files_below(const Path& base, std::string_view name) {
  const Path path = join_name(base, name);
  const auto failed = [&](OsError e) { return Error::FileDeletion{std::move(e), path}; };
  auto below = TRY(walk_to_parent(base, name), failed);
  if (!below) return {};
  auto names = TRY(below->parent.list(), failed);
  for (const std::string& entry : names) {
    if (!unfinished_file_name(entry, below->last)) continue;
    // Used only to name the entry in errors.
    const Path left = path.parent_path() / entry;
    auto meta = below->parent.entry_metadata(entry);
    if (!meta) {
      // Entries that vanish between the listing and the removal are skipped.
      if (is_gone(meta.error())) continue;
      return fail(Error::FileDeletion{std::move(meta.error()), left});
    }
    // Folders, links and other types that match the pattern are left in place.
    if (meta->type != platform::FileType::File) continue;
    if (auto removed = below->parent.remove_file(entry); !removed && !is_gone(removed.error())) {
      return fail(Error::FileDeletion{std::move(removed.error()), left});
    }
  }
  return {};
}

Result<void> remove_directory_below_if_empty(const Path& base, std::string_view name) {
  const Path path = join_name(base, name);
  const std::string shown = path_text_lossy(path);
  auto below = walk_to_parent(base, name);
  // A failure while walking is reported as a DirectoryDelete error, while a metadata failure below
  // is reported as a read (Io) failure.
  if (!below) return directory_delete_failure(shown, std::move(below.error()), path);
  if (!*below) {
    log_directory_gone(shown);
    return {};
  }
  auto meta = entry_below(**below);
  if (!meta) return directory_read_failure(shown, std::move(meta.error()));
  if (!*meta) {
    log_directory_gone(shown);
    return {};
  }
  // A file or link standing at the name is a read failure with a not-a-directory error; nothing is
  // deleted.
  if ((*meta)->type != platform::FileType::Directory) {
    return directory_read_failure(shown, platform::os_error_not_a_directory());
  }
  return remove_directory_at(**below, shown, path);
}

Result<void> remove_entry_below(const Path& base, std::string_view name) {
  const Path path = join_name(base, name);
  auto found = TRY(find_below(base, name, path));
  if (!found) return {};
  // Folders are removed only when they are empty; files and links are deleted through
  // delete_file_at.
  if (found->type == platform::FileType::Directory) {
    return remove_directory_at(found->below, path_text_lossy(path), path);
  }
  return delete_file_at(found->below, found->type, path);
}

}  // namespace installer
