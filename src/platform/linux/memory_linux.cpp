#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/memory.hpp"

namespace installer::platform {

namespace {

// Entries of /proc/self/pagemap: one 64-bit word per page.
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFileOrShared = 1ull << 61;

// True when dropping the pages cannot change what they hold: every page that is
// resident comes from a file (or shared memory) and none is swapped out. A page
// of private memory that was written (heap, a copied-on-write page) would lose
// its content, so such a range is left alone.
bool droppable(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t pages = (end - begin) / page;
  std::vector<std::uint64_t> entries(pages);
  const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
  const ssize_t n = ::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                            static_cast<off_t>(begin / page * sizeof(std::uint64_t)));
  ::close(fd);
  if (n != bytes) return false;
  for (std::uint64_t e : entries) {
    if (e & kSwapped) return false;
    if ((e & kPresent) && !(e & kFileOrShared)) return false;
  }
  return true;
}

}  // namespace

void release_read_pages(const void* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  // Dropping the mapping of file pages keeps them in the page cache; reading
  // them again maps them again.
  if (droppable(begin, end, page)) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace installer::platform
