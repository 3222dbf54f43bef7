// Generated file contents for the demo release and the benchmark release:
// deterministic (a name gives the same bytes on every build), fast, and with the
// compression behaviour of the kind of file they stand for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace release {

enum class ContentKind {
  Empty,
  Text,    // words and lines: compresses to about a third
  Binary,  // code-like blocks mixed with random data: compresses to about half
  Random,  // already compressed data (documents, archives): does not compress
};

// A seed from a name (FNV-1a).
std::uint64_t name_seed(std::string_view name);

// The kind a file of this name is given unless told otherwise.
ContentKind default_kind(std::string_view name);

// Writes `size` bytes of the kind into a new file. Returns false when the file
// cannot be written.
bool write_content(const std::filesystem::path& path, ContentKind kind, std::uint64_t size,
                   std::uint64_t seed);

}  // namespace release
