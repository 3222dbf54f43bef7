// Memory of data that the program reads once, such as the frames in its own
// read-only image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace installer::platform {

// Tells the system that this range of data has been read and will not be
// needed again soon: where its pages come from a file (the program's image, a
// mapped file), their memory is given back at once and reading them again
// brings them back. Memory whose content exists only in memory (heap, written
// pages) is left as it is, so the data never changes. Pages that end inside
// the range count as part of it. Never fails.
void release_read_pages(const void* data, std::size_t size);

// The file beneath data that lies in a read-only mapping of it, such as the
// frames in the program's own image. Reading the data from the file gives the
// same bytes without mapping its pages into the process, so that nothing has
// to be given back afterwards: giving pages back interrupts every thread of
// the process, which slows several threads reading at once. One MappedFile
// serves any number of threads.
class MappedFile {
 public:
  // The file of the mapping that holds the whole range, when that mapping is
  // read-only, the file at its name is still the one mapped, and no page of
  // the range is the process's own (written or swapped out); nothing
  // otherwise (heap memory, a file replaced since it was mapped, ...), and the
  // data is then read from memory.
  static std::optional<MappedFile> of(const void* data, std::size_t size);

  // True when [data, data + size) lies in the range given to `of`.
  bool holds(const void* data, std::size_t size) const;
  // Reads the bytes at `at` (in the range given to `of`) into `out`; fewer
  // only where the file ends.
  Expected<std::size_t, OsError> read(const void* at, std::span<std::uint8_t> out) const;

 private:
  MappedFile(UniqueFd fd, std::uintptr_t begin, std::uintptr_t end, std::uint64_t offset)
      : fd_(std::move(fd)), begin_(begin), end_(end), offset_(offset) {}
  UniqueFd fd_;
  std::uintptr_t begin_ = 0, end_ = 0;  // the range given to `of`
  std::uint64_t offset_ = 0;            // the file offset of `begin_`
};

}  // namespace installer::platform
