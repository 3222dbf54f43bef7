// Generates the demo release directory from the release manifest and a list of
// contents: small generated files for most names, the sizes and kinds that the
// list asks for, and copies of the demo program (each with its role appended)
// where the release carries a program that the installer starts.
//
//   demo_release_gen --manifest FILE --contents FILE --program FILE --out DIR
//
// Contents lines (tab-separated; "#" comments): <table> <name> <content>, where the
// table is program, resource or redistributable, and the content is "empty",
// "text:<bytes>", "binary:<bytes>", "random:<bytes>" or "program:<ROLE>".
#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "release_content.hpp"
#include "release_manifest.hpp"

namespace fs = std::filesystem;
using release::ContentKind;
using release::Table;

namespace {

// One file's content as the contents list gives it; a non-empty role makes the file a copy of the
// demo program, and kind and size are then not used.
struct Spec {
  ContentKind kind = ContentKind::Text;
  std::uint64_t size = 0;
  std::string role;  // a program when set
};

// Empty fields are kept, so "a\t\tb" gives three fields and an empty line one. On the last field
// pos is npos, and the huge count makes substr take the rest of the line.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = line.find('\t', start);
    out.push_back(line.substr(start, pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// "empty" sets only the kind and leaves size 0. "program:" with no role fails. Sizes must be whole
// decimals with nothing after them, so "text:12x" and "text:" both fail.
bool parse_spec(const std::string& text, Spec& spec) {
  if (text == "empty") {
    spec.kind = ContentKind::Empty;
    return true;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = text.substr(0, colon), value = text.substr(colon + 1);
  if (kind == "program") {
    spec.role = value;
    return !value.empty();
  }
  if (kind == "text") spec.kind = ContentKind::Text;
  else if (kind == "binary") spec.kind = ContentKind::Binary;
  else if (kind == "random") spec.kind = ContentKind::Random;
  else return false;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), spec.size);
  return ec == std::errc() && ptr == value.data() + value.size();
}

// The table's number comes before the name so that one name in two tables gives two keys; the tab
// lets the name be cut back out of the key when an error is reported.
std::string table_key(Table t, const std::string& name) {
  return std::to_string(static_cast<int>(t)) + "\t" + name;
}

// The image is followed by "\nINSTALLER-DEMO-ROLE=<role>\n". The demo program searches the last
// 256 bytes of its own file for the last marker and reads the role up to that newline.
bool write_program(const fs::path& target, const std::string& image, const std::string& role) {
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << image << "\nINSTALLER-DEMO-ROLE=" << role << "\n";
    // The inner scope closes the file before its permissions are set.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  // Owner read, write and execute; group and others read and execute (0755).
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path manifest_path, contents_path, program_path, out;
  // Options are read in pairs: an unknown option is skipped together with its value, and a
  // trailing option with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--manifest") manifest_path = argv[i + 1];
    else if (a == "--contents") contents_path = argv[i + 1];
    else if (a == "--program") program_path = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
  }
  if (manifest_path.empty() || contents_path.empty() || program_path.empty() || out.empty()) {
    std::cerr << "usage: demo_release_gen --manifest FILE --contents FILE --program FILE --out DIR\n";
    return 2;
  }
  std::vector<std::string> errors;
  // Manifest problems are gathered together with the contents problems, so one run reports all of
  // them.
  const release::Manifest m = release::read_manifest(manifest_path, errors);

  std::map<std::string, Spec> specs;
  std::ifstream contents(contents_path);
  if (!contents) errors.push_back(contents_path.string() + ": cannot be read");
  std::string line;
  int number = 0;
  while (std::getline(contents, line)) {
    // Blank and comment lines are counted too, so the reported line numbers match the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto f = split_tabs(line);
    Spec spec;
    Table table;
    if (f.size() != 3 || !parse_spec(f[2], spec)) {
      errors.push_back(contents_path.string() + ":" + std::to_string(number) + ": cannot be read");
      continue;
    }
    if (f[0] == "program") table = Table::Program;
    else if (f[0] == "resource") table = Table::Resource;
    else if (f[0] == "redistributable") table = Table::Redistributable;
    else {
      errors.push_back(contents_path.string() + ":" + std::to_string(number) + ": unknown table");
      continue;
    }
    // When a table and name are given again, the later line wins.
    specs[table_key(table, f[1])] = spec;
  }

  std::ifstream program(program_path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
  // An empty program file is reported as unreadable, because no copy could be made from it.
  if (image.empty()) errors.push_back(program_path.string() + ": cannot be read");

  std::vector<std::pair<Table, std::string>> files;
  for (const auto& e : m.programs) files.emplace_back(Table::Program, e.name);
  for (const auto& e : m.resources) files.emplace_back(Table::Resource, e.name);
  for (const auto& e : m.redistributables) files.emplace_back(Table::Redistributable, e.name);
  std::map<std::string, bool> used;
  for (const auto& [t, name] : files) used[table_key(t, name)] = true;
  // Every contents line must name a file from the manifest. A listed file may be missing from the
  // contents and then gets the default.
  for (const auto& [key, spec] : specs) {
    if (!used.count(key)) {
      errors.push_back(contents_path.string() + ": names a file the manifest does not list: " +
                       key.substr(key.find('\t') + 1));
    }
  }
  // Nothing is written, and the output directory is left as it was, while any problem remains.
  if (!errors.empty()) {
    for (const auto& e : errors) std::cerr << "demo_release_gen: " << e << "\n";
    return 1;
  }

  std::error_code ec;
  // Old files are removed first so that none remain from an earlier release; a failure to remove
  // is ignored.
  fs::remove_all(out, ec);
  for (const auto& [table, name] : files) {
    const fs::path target = release::source_path(out, table, name);
    fs::create_directories(target.parent_path(), ec);
    const std::uint64_t seed = release::name_seed(name);
    // Files not named in the contents are 64 to 4063 bytes long: a seed of 5000 gives 64 + 1000 =
    // 1064 bytes.
    Spec spec{release::default_kind(name), 64 + seed % 4000, {}};
    if (auto it = specs.find(table_key(table, name)); it != specs.end()) spec = it->second;
    const bool ok = spec.role.empty() ? release::write_content(target, spec.kind, spec.size, seed)
                                      : write_program(target, image, spec.role);
    // The first failed write stops the run and leaves the directory partly written.
    if (!ok) {
      std::cerr << "demo_release_gen: cannot write " << target << "\n";
      return 1;
    }
  }
  return 0;
}
