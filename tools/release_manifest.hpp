// The release manifest: which files a release carries, in build order.
//
// One line per entry, fields separated by tabs; blank lines and lines starting
// with "#" are ignored:
//
//   release          <product name> <major> <minor> <patch>
//   program          <name with "/"> <product values, comma-separated (13: all)>
//   resource         <name with "\">
//   redistributable  <file name>
//   pre_install      <id> <file name> <resource whose frame the script uses>
//   binary           <file name of an executable or library of the product family>
//   needs            program|resource <name that a configuration row names>
//
// The files lie in a release directory: program files under "program/", resource
// files under "resources/", redistributables under "redistributable/", each name
// split on "/" and "\" into folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace release {

struct ProgramEntry {
  std::string name;
  std::vector<std::uint64_t> products;
  int line = 0;
};

struct NamedEntry {
  std::string name;
  int line = 0;
};

struct PreInstallEntry {
  std::string id;
  std::string file_name;
  std::string resource;
  int line = 0;
};

enum class Table { Program, Resource, Redistributable };

struct NeedEntry {
  Table table = Table::Program;
  std::string name;
  int line = 0;
};

struct Manifest {
  std::filesystem::path path;
  std::string product_name;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool has_release = false;
  std::vector<ProgramEntry> programs;
  std::vector<NamedEntry> resources;
  std::vector<NamedEntry> redistributables;
  std::vector<PreInstallEntry> pre_install;
  std::vector<NamedEntry> binaries;
  std::vector<NeedEntry> needs;
};

// Reads a manifest. Every problem is appended to `errors` as "file:line: text";
// the result is usable only when no error was added.
Manifest read_manifest(const std::filesystem::path& path, std::vector<std::string>& errors);

// Where a file of a table lies in the release directory.
std::filesystem::path source_path(const std::filesystem::path& release_dir, Table table,
                                  const std::string& name);

}  // namespace release
