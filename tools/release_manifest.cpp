/*
 * Parses the tab-separated release manifest one line at a time into a Manifest. Each entry keeps
 * the number of the line it came from. Problems are appended to the caller's error list with the
 * file name and line number, and reading continues, so one pass reports every bad line. A line
 * whose field count is wrong is skipped, but other errors still keep the line's entry. source_path
 * maps a table and an entry name to the file's place under the release directory.
 */
#include "release_manifest.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

namespace release {

namespace {

// Returns one more field than there are separators, and never fewer than one. For example,
// "a\t\tb" gives "a", "", "b", and a trailing separator gives an empty last field.
std::vector<std::string> split(std::string_view line, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = line.find(sep, start);
    out.emplace_back(line.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// The whole text must be a number. Empty text, blanks, a sign that from_chars rejects, trailing
// characters, and values that overflow T (such as "4294967296" for a 32-bit field) all fail.
template <class T>
bool parse_number(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

Manifest read_manifest(const std::filesystem::path& path, std::vector<std::string>& errors) {
  Manifest m;
  m.path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors.push_back(path.string() + ": cannot be read");
    return m;
  }
  std::string line;
  int number = 0;
  auto error = [&](const std::string& text) {
    errors.push_back(path.string() + ":" + std::to_string(number) + ": " + text);
  };
  while (std::getline(in, line)) {
    ++number;
    // Dropping the carriage return lets manifests with CRLF line ends parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '\t');
    // split always yields at least one field, so f[0] exists.
    const std::string& kind = f[0];
    // `n` includes the kind field itself, so the message reports n - 1 fields.
    auto want = [&](std::size_t n) {
      if (f.size() == n) return true;
      error("\"" + kind + "\" takes " + std::to_string(n - 1) + " tab-separated fields, found " +
            std::to_string(f.size() - 1));
      return false;
    };
    if (kind == "release") {
      if (!want(5)) continue;
      // A duplicate release line is reported, but its values still replace the earlier ones.
      if (m.has_release) error("a second release line");
      m.has_release = true;
      m.product_name = f[1];
      if (!parse_number(f[2], m.major) || !parse_number(f[3], m.minor) ||
          !parse_number(f[4], m.patch)) {
        error("the version numbers must be unsigned decimal numbers");
      }
    } else if (kind == "program") {
      if (!want(3)) continue;
      ProgramEntry e{f[1], {}, number};
      if (!f[2].empty()) {
        for (const std::string& p : split(f[2], ',')) {
          std::uint64_t value = 0;
          // Bad product values are reported and left out, but the program entry is still added. An
          // empty field gives an empty product list.
          if (!parse_number(p, value) || value > 13) {
            error("\"" + p + "\" is no product value (0 to 13)");
            continue;
          }
          e.products.push_back(value);
        }
      }
      m.programs.push_back(std::move(e));
    } else if (kind == "resource") {
      if (!want(2)) continue;
      m.resources.push_back({f[1], number});
    } else if (kind == "redistributable") {
      if (!want(2)) continue;
      m.redistributables.push_back({f[1], number});
    } else if (kind == "pre_install") {
      if (!want(4)) continue;
      m.pre_install.push_back({f[1], f[2], f[3], number});
    } else if (kind == "binary") {
      if (!want(2)) continue;
      m.binaries.push_back({f[1], number});
    } else if (kind == "needs") {
      if (!want(3)) continue;
      Table table;
      if (f[1] == "program") {
        table = Table::Program;
      } else if (f[1] == "resource") {
        table = Table::Resource;
      } else {
        error("\"needs\" names the table \"program\" or \"resource\", not \"" + f[1] + "\"");
        continue;
      }
      m.needs.push_back({table, f[2], number});
    } else {
      error("unknown line kind \"" + kind + "\"");
    }
  }
  // This error has no line number, since it concerns the file as a whole.
  if (!m.has_release) errors.push_back(path.string() + ": no release line");
  return m;
}

std::filesystem::path source_path(const std::filesystem::path& release_dir, Table table,
                                  const std::string& name) {
  std::filesystem::path p = release_dir;
  switch (table) {
    case Table::Program: p /= "program"; break;
    case Table::Resource: p /= "resources"; break;
    case Table::Redistributable: p /= "redistributable"; break;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i > start) p /= name.substr(start, i - start);
      start = i + 1;
    }
  }
  return p;
}

}  // namespace release
