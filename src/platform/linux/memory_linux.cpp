#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace installer::platform {

namespace {

// Entries of /proc/self/pagemap: one 64-bit word per page.
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFileOrShared = 1ull << 61;

std::uintptr_t page_size() {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// True when every page of [begin, end) that is resident comes from a file (or
// shared memory) and none is swapped out: the content of such pages is the
// file's, so dropping them cannot change it, and the file holds the same bytes.
// A page of private memory that was written (heap, a copied-on-write page)
// would lose its content, so such a range is refused. The table is read in
// parts, so a large range needs little memory.
bool only_file_pages(std::uintptr_t begin, std::uintptr_t end) {
  const std::uintptr_t page = page_size();
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::size_t kPart = 8192;
  std::vector<std::uint64_t> entries(std::min<std::size_t>(kPart, (end - begin) / page));
  bool ok = true;
  for (std::uintptr_t at = begin; ok && at < end;) {
    const std::size_t pages = std::min<std::size_t>(kPart, (end - at) / page);
    const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
    ok = ::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                 static_cast<off_t>(at / page * sizeof(std::uint64_t))) == bytes;
    for (std::size_t k = 0; ok && k < pages; ++k) {
      const std::uint64_t e = entries[k];
      ok = !(e & kSwapped) && (!(e & kPresent) || (e & kFileOrShared));
    }
    at += pages * page;
  }
  ::close(fd);
  return ok;
}

// A line of /proc/self/maps.
struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  std::uint64_t offset = 0;
  bool writable = false;
  unsigned major = 0, minor = 0;
  std::uint64_t inode = 0;
  std::string path;
};

// The mapping that holds [begin, end) whole, if one does.
std::optional<Mapping> mapping_of(std::uintptr_t begin, std::uintptr_t end) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return std::nullopt;
  std::optional<Mapping> found;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (!found && ::getline(&line, &capacity, maps) > 0) {
    Mapping m;
    std::uintmax_t b = 0, e = 0, offset = 0, inode = 0;
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%jx-%jx %4s %jx %x:%x %ju %n", &b, &e, perms, &offset, &m.major, &m.minor,
                    &inode, &path_at) < 7) {
      continue;
    }
    if (b > begin || e < end) continue;
    m.begin = static_cast<std::uintptr_t>(b);
    m.end = static_cast<std::uintptr_t>(e);
    m.offset = offset;
    m.inode = inode;
    m.writable = perms[1] == 'w';
    m.path = line + path_at;
    if (!m.path.empty() && m.path.back() == '\n') m.path.pop_back();
    found = std::move(m);
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

}  // namespace

void release_read_pages(const void* data, std::size_t size) {
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  // Dropping the mapping of file pages keeps them in the page cache; reading
  // them again maps them again.
  if (only_file_pages(begin, end)) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::optional<MappedFile> MappedFile::of(const void* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + size;
  if (end < begin) return std::nullopt;
  const auto mapping = mapping_of(begin, end);
  // Only a read-only mapping of a file named by an absolute path.
  if (!mapping || mapping->writable || mapping->inode == 0 || mapping->path.empty() ||
      mapping->path.front() != '/') {
    return std::nullopt;
  }
  UniqueFd fd(::open(mapping->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  // The file at the name must be the one mapped (the name may have been given
  // to another file since), and long enough.
  struct stat st {};
  const std::uint64_t offset = mapping->offset + (begin - mapping->begin);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != mapping->inode ||
      ::major(st.st_dev) != mapping->major || ::minor(st.st_dev) != mapping->minor ||
      static_cast<std::uint64_t>(st.st_size) < offset + size) {
    return std::nullopt;
  }
  // No page may hold bytes of its own that the file does not (a read-only
  // mapping may have been writable once).
  if (!only_file_pages(begin & ~(page - 1), (end + page - 1) & ~(page - 1))) return std::nullopt;
  return MappedFile(std::move(fd), begin, end, offset);
}

bool MappedFile::holds(const void* data, std::size_t size) const {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  return at >= begin_ && at <= end_ && size <= end_ - at;
}

Expected<std::size_t, OsError> MappedFile::read(const void* at, std::span<std::uint8_t> out) const {
  if (!holds(at, out.size())) return fail(os_error_invalid_input());
  auto offset = static_cast<off_t>(offset_ + (reinterpret_cast<std::uintptr_t>(at) - begin_));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    offset += n;
  }
  return done;
}

}  // namespace installer::platform
