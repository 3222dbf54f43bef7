// Names from tables and records are Windows names ("presets\\a.xml", "C:\\Data").
// These helpers bring them onto the paths of the running build in one place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace installer {

using Path = std::filesystem::path;

// Splits a table name on both "\\" and "/", dropping empty pieces.
std::vector<std::string> split_name(std::string_view name);

// True when a table name is absolute by Windows rules: a leading separator or a drive ("C:").
bool name_is_absolute(std::string_view name);

// True when a relative name stays below the directory it is joined onto: no
// root, no drive, no ".." component (either separator) and no NUL byte. The
// empty name names the directory itself and stays.
bool name_stays_below(std::string_view name);

// Joins a table name onto a base directory. An absolute name replaces the base,
// as Windows path joining does.
Path join_name(const Path& base, std::string_view name);

// A path's text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text_lossy(const Path& path);

// The reason a path cannot be turned into text.
struct PathNotUtf8 {
  std::string lossy;  // the path's text with the invalid parts replaced
};

// A path's text, or an error when the path is not valid UTF-8.
Expected<std::string, PathNotUtf8> path_text(const Path& path);

// A path from UTF-8 text.
Path path_from_text(std::string_view text);

}  // namespace installer
