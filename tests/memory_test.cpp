#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "payload.hpp"
#include "platform/memory.hpp"

namespace installer {
namespace {

TEST(ReleaseReadPages, HeapMemoryKeepsItsContent) {
  // Large enough to lie in pages of its own.
  std::vector<std::uint8_t> data(8 << 20);
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  const std::vector<std::uint8_t> copy = data;
  platform::release_read_pages(data.data(), data.size());
  EXPECT_TRUE(data == copy);
  data[12345] = 7;  // still ordinary, writable memory
  EXPECT_EQ(data[12345], 7);
}

TEST(ReleaseReadPages, ImageFramesStayReadable) {
  const auto row = std::max_element(PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
                                    [](const PayloadFile& a, const PayloadFile& b) {
                                      return a.data.size() < b.data.size();
                                    });
  ASSERT_GT(row->data.size(), 1u << 20);
  auto decode = [&] {
    std::vector<std::uint8_t> out(row->size);
    return ZSTD_decompress(out.data(), out.size(), row->data.data(), row->data.size()) == row->size
               ? out
               : std::vector<std::uint8_t>{};
  };
  const auto before = decode();
  ASSERT_EQ(before.size(), row->size);
  platform::release_read_pages(row->data.data(), row->data.size());
  EXPECT_TRUE(decode() == before);
}

}  // namespace
}  // namespace installer
