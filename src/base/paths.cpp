/*
 * Turns Windows-style table names into paths of the running build. split_name cuts a name into
 * pieces on either separator, and both the checks and join_name work on those pieces, so a name is
 * judged and joined the same way. The text functions hand a path's native bytes to the UTF-8
 * helpers, which either repair them or refuse them.
 */
#include "base/paths.hpp"

#include "base/text.hpp"

namespace installer {

std::vector<std::string> split_name(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is emitted. Example: "a\b//c\" gives a,
  // b, c, because start jumps past each separator and an empty run yields nothing.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (i > start) parts.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

namespace {
// Only an ASCII letter followed by a colon counts, so "C:x" has a drive and "1:" does not.
bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}
}  // namespace

bool name_is_absolute(std::string_view name) {
  return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || has_drive(name);
}

bool name_stays_below(std::string_view name) {
  if (name_is_absolute(name) || name.find('\0') != std::string_view::npos) return false;
  for (const auto& part : split_name(name)) {
    // A "." piece passes; only ".." leaves the directory.
    if (part == "..") return false;
  }
  return true;
}

Path join_name(const Path& base, std::string_view name) {
  Path out;
  // Example: "C:\Data\x" loses "C:" and yields "/Data/x", and "\x" yields "/x". A relative "a\b"
  // on base "/opt" yields "/opt/a/b".
  if (name_is_absolute(name)) {
    // A drive names the machine's root on this build.
    if (has_drive(name)) name.remove_prefix(2);
    out = Path("/");
  } else {
    out = base;
  }
  for (const auto& part : split_name(name)) out /= part;
  return out;
}

std::string path_text_lossy(const Path& path) { return utf8_lossy(path.native()); }

Expected<std::string, PathNotUtf8> path_text(const Path& path) {
  const std::string& raw = path.native();
  if (check_utf8(raw)) return fail(PathNotUtf8{utf8_lossy(raw)});
  return raw;
}

Path path_from_text(std::string_view text) { return Path(std::string(text)); }

}  // namespace installer
