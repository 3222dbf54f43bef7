// Reading a file whole in tests and in the test programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace installer::testing {

// The file's bytes as they stand; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a whole file (replacing it), making its folder first.
inline void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace installer::testing
