/*
 * Tests two platform memory helpers on real memory. The tests expect release_read_pages to leave
 * both heap buffers and the compressed program-file frames byte for byte unchanged. They expect
 * MappedFile::of to give a source only when a range lies in pages still backed, unwritten, by a
 * file. The PROGRAM_FILES cases use the row with the most compressed data, so that ranges span
 * many pages. The fixture maps a three-page file of its own to build the read-only, writable,
 * written and replaced-file cases. Each check compares bytes against a copy taken first or against
 * the file's content.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "payload.hpp"
#include "platform/memory.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

TEST(ReleaseReadPages, HeapMemoryKeepsItsContent) {
  // Large enough to lie in pages of its own.
  std::vector<std::uint8_t> data(8 << 20);
  // The uint8_t counter wraps every 256 bytes (1 … 255, 0, 1 …), so the buffer has no long runs of
  // zeros and a page handed back and refilled with zeros would differ from the copy.
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  const std::vector<std::uint8_t> copy = data;
  // Ordinary heap memory has no file behind it; the helper must not drop its contents.
  platform::release_read_pages(data.data(), data.size());
  EXPECT_TRUE(data == copy);
  // Writing after the release shows the pages are still mapped and writable.
  data[12345] = 7;  // still ordinary, writable memory
  EXPECT_EQ(data[12345], 7);
}

TEST(ReleaseReadPages, ImageFramesStayReadable) {
  // Picks the program file with the largest compressed data; the assertion below needs it above 1
  // MiB, so the release covers many pages.
  const auto row = std::max_element(PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
                                    [](const PayloadFile& a, const PayloadFile& b) {
                                      return a.data.size() < b.data.size();
                                    });
  ASSERT_GT(row->data.size(), 1u << 20);
  // Yields the decompressed bytes only when zstd reports exactly row->size bytes; any other result
  // gives an empty vector, which the size assertion then rejects.
  auto decode = [&] {
    std::vector<std::uint8_t> out(row->size);
    return ZSTD_decompress(out.data(), out.size(), row->data.data(), row->data.size()) == row->size
               ? out
               : std::vector<std::uint8_t>{};
  };
  const auto before = decode();
  ASSERT_EQ(before.size(), row->size);
  // The release is applied to the compressed frame itself, and decoding it again must give the
  // same output.
  platform::release_read_pages(row->data.data(), row->data.size());
  EXPECT_TRUE(decode() == before);
}

// Same choice as in the test above; PROGRAM_FILES must not be empty, since the result of
// max_element is dereferenced.
const PayloadFile& largest_program_file() {
  return *std::max_element(PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
                           [](const PayloadFile& a, const PayloadFile& b) { return a.data.size() < b.data.size(); });
}

TEST(MappedFile, ImageFramesAreReadFromTheImage) {
  const PayloadFile& row = largest_program_file();
  const auto source = platform::MappedFile::of(row.data.data(), row.data.size());
  ASSERT_TRUE(source);
  // holds accepts the whole range and any part inside it, here 5 bytes from offset 10.
  EXPECT_TRUE(source->holds(row.data.data(), row.data.size()));
  EXPECT_TRUE(source->holds(row.data.data() + 10, 5));
  // Shifted by one byte, the full-length range ends one byte past the end; the next check starts
  // one byte before it; both must be refused.
  EXPECT_FALSE(source->holds(row.data.data() + 1, row.data.size()));
  EXPECT_FALSE(source->holds(row.data.data() - 1, 2));

  // Parts at the start, in the middle and at the end read as the memory holds them.
  const std::size_t n = row.data.size();
  // Cases are the first 4096 bytes, 300 000 bytes from an offset that is not page-aligned, and the
  // last 17 bytes. For n = 2 000 000 the middle case reads [1 000 003, 1 300 003). It needs n of
  // at least 600 006.
  for (const auto& [at, size] : {std::pair<std::size_t, std::size_t>{0, 4096}, {n / 2 + 3, 300'000},
                                 {n - 17, 17}}) {
    std::vector<std::uint8_t> part(size);
    // read reports how many bytes it copied, which must equal the part's size.
    const auto read = source->read(row.data.data() + at, part);
    ASSERT_TRUE(read) << at;
    EXPECT_EQ(*read, size);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), row.data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  }
  // Nothing outside the range is read.
  std::vector<std::uint8_t> beyond(2);
  // Two bytes from the last byte run one byte past the end; read must fail rather than return a
  // short count.
  EXPECT_FALSE(source->read(row.data.data() + n - 1, beyond));
}

TEST(MappedFile, HeapMemoryHasNoFile) {
  std::vector<std::uint8_t> data(1 << 20, 7);
  EXPECT_FALSE(platform::MappedFile::of(data.data(), data.size()));
  EXPECT_FALSE(platform::MappedFile::of(data.data(), 0));
}

// A file mapped by the test, for the cases where its bytes in memory and on
// the disk could differ.
class MappedFileOfOwnFile : public ::testing::Test {
 protected:
  // Sized from the page size so the file fills exactly three pages; the counter starts at 3 and
  // wraps every 256 bytes.
  void SetUp() override {
    content.resize(3 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    std::iota(content.begin(), content.end(), std::uint8_t{3});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
  }
  void TearDown() override {
    // Unmaps only when map_file was called.
    if (map) ::munmap(map, content.size());
  }
  // MAP_PRIVATE keeps writes in the process's own copy of a page, never in the file; the
  // written-mapping test relies on that. Closing the descriptor right after mmap leaves the
  // mapping in place.
  std::uint8_t* map_file(int protection) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    map = ::mmap(nullptr, content.size(), protection, MAP_PRIVATE, fd, 0);
    ::close(fd);
    EXPECT_NE(map, MAP_FAILED);
    return static_cast<std::uint8_t*>(map);
  }

  testing::TempDir dir;
  // Built from dir, which is declared first and so is constructed first.
  std::filesystem::path path = dir / "mapped.bin";
  std::vector<std::uint8_t> content;
  void* map = nullptr;
};

TEST_F(MappedFileOfOwnFile, ReadOnlyMappingIsReadFromTheFile) {
  const std::uint8_t* data = map_file(PROT_READ);
  // The range starts and ends 100 bytes inside the mapping, so neither end is page-aligned.
  const auto source = platform::MappedFile::of(data + 100, content.size() - 200);
  ASSERT_TRUE(source);
  std::vector<std::uint8_t> part(content.size() - 200);
  ASSERT_TRUE(source->read(data + 100, part));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + 100));
  // A range reaching past the mapping has no file.
  EXPECT_FALSE(platform::MappedFile::of(data, content.size() + 1));
}

TEST_F(MappedFileOfOwnFile, WritableOrWrittenMappingIsReadFromMemory) {
  // Rejected as soon as the mapping is writable, before any byte is written.
  EXPECT_FALSE(platform::MappedFile::of(map_file(PROT_READ | PROT_WRITE), content.size()));
  // Written, then made read-only: the written page is the process's own.
  std::uint8_t* data = static_cast<std::uint8_t*>(map);
  // Writing the last byte gives the process a private copy of the third page only.
  data[content.size() - 1] = 0;
  ASSERT_EQ(::mprotect(data, content.size(), PROT_READ), 0);
  // The full range includes that copied page and is refused; the first 100 bytes lie in the
  // untouched first page and still count as the file's.
  EXPECT_FALSE(platform::MappedFile::of(data, content.size()));
  // The pages before it are still the file's.
  EXPECT_TRUE(platform::MappedFile::of(data, 100));
}

TEST_F(MappedFileOfOwnFile, FileReplacedAtItsNameIsNotRead) {
  const std::uint8_t* data = map_file(PROT_READ);
  // A new file of the same size is renamed over the mapped name. The mapping still shows the old
  // file, so what the name now opens differs from it.
  std::ofstream(dir / "other.bin") << std::string(content.size(), 'x');
  std::filesystem::rename(dir / "other.bin", path);
  EXPECT_FALSE(platform::MappedFile::of(data, content.size()));
}

}  // namespace
}  // namespace installer
