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

}  // namespace installer::testing
