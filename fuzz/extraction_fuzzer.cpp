// Fuzz target for the extraction of a payload: a table of files (names, frames
// and sizes) read from arbitrary bytes is extracted into a fresh target folder
// that holds a link to a folder outside it and a plain file.
//
// Whatever the input: no crash, no file written outside the target (the folder
// behind the link stays empty, nothing appears beside the target), and every
// failure reported: when extraction reports success, every file of the table
// is there with its size.
//
// Input: records of [name length: 1 byte][name][size: 2 bytes LE]
// [frame length: 2 bytes LE][frame], to the end of the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "payload.hpp"
#include "redistributable.hpp"

namespace installer {

// Extraction never runs the redistributable here, and the tables of a release
// are not linked into this target.
const std::span<const PayloadFile> PROGRAM_FILES{};
const std::span<const PayloadFile> RESOURCE_FILES{};
const std::span<const ProductFile> PRODUCT_FILES{};
const std::span<const std::string_view> EXECUTABLE_FILE_NAMES{};
const std::span<const Redistributable> REDISTRIBUTABLES{};
void install_redistributable(const Path&, bool, std::span<const Redistributable>) { std::abort(); }

}  // namespace installer

namespace {

namespace fs = std::filesystem;
using namespace installer;

struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<PayloadEntry> entries;
};

Table parse(const std::uint8_t* data, std::size_t size) {
  Table t;
  std::size_t pos = 0;
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    if (size - pos < n) return nullptr;
    const std::uint8_t* p = data + pos;
    pos += n;
    return p;
  };
  std::vector<std::uint64_t> sizes;
  while (pos < size && t.names.size() < 64) {
    const std::uint8_t* len = take(1);
    const std::uint8_t* name = len ? take(*len) : nullptr;
    const std::uint8_t* file_size = name ? take(2) : nullptr;
    const std::uint8_t* frame_len = file_size ? take(2) : nullptr;
    if (!frame_len) break;
    const std::size_t n = std::min<std::size_t>(frame_len[0] | (frame_len[1] << 8), size - pos);
    const std::uint8_t* frame = take(n);
    t.names.emplace_back(reinterpret_cast<const char*>(name), *len);
    t.frames.emplace_back(frame, frame + n);
    sizes.push_back(file_size[0] | (file_size[1] << 8));
  }
  for (std::size_t i = 0; i < t.names.size(); ++i) {
    t.entries.push_back({t.names[i], t.frames[i], sizes[i]});
  }
  return t;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("extraction-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Table table = parse(data, size);
  const fs::path& work = work_dir();
  const fs::path target = work / "target";
  const fs::path outside = work / "outside";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::remove_all(outside, ec);
  fs::create_directories(target);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, target / "link");
  { std::FILE* f = std::fopen((target / "file").c_str(), "w"); if (f) std::fclose(f); }

  auto result = extract_payload_files(table.entries, target, false);

  // Nothing outside the target.
  if (!fs::is_empty(outside)) std::abort();
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(work)) beside.push_back(e.path().filename());
  if (beside.size() != 2) std::abort();
  // A reported success means every file is there, whole.
  if (result) {
    // Names that differ only in their separators name one file: the last one counts.
    std::map<fs::path, const PayloadEntry*> last;
    for (const auto& e : table.entries) last[join_name(target, e.name)] = &e;
    for (const auto& [p, entry] : last) {
      if (fs::is_symlink(p) || !fs::is_regular_file(p) || fs::file_size(p) != *entry->size) std::abort();
    }
  } else if (!result.error().is<Error::PathCreationErrors>() ||
             result.error().get<Error::PathCreationErrors>()->errors.empty()) {
    std::abort();
  }
  return 0;
}
