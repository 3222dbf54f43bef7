#include "directories_utils.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::directories_utils";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view piece) {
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
    if (piece.empty() || piece == ".") continue;
    out.parts.push_back(piece);
  }
  return out;
}

std::size_t char_count(std::string_view text) {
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
  std::sort(all.begin(), all.end());
  sort_longest_first_unique(all);
  return all;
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
  if (!platform::metadata(path)) {
    LOG_INFO("installer::uninstall", "Could not delete file {}, since it does not exist",
             path_text_lossy(path));
    return {};
  }
  TRY(platform::remove_file(path), with_path<Error::FileDeletion>(path));
  return {};
}

}  // namespace installer
