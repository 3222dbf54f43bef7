#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <random>

#include "error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::read_all;

Bytes compress(const std::string& data, int level = 3) {
  Bytes out(ZSTD_compressBound(data.size()));
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string sample(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Half text-like (compressible), half random.
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + (i * 7 + seed) % 23);
  }
  return s;
}

TEST(DecompressToFile, RoundTripsAcrossManyBuffers) {
  testing::TempDir dir;
  for (std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{(1 << 20) + 17},
                           std::size_t{5 << 20}}) {
    const std::string data = sample(size, static_cast<unsigned>(size));
    const Bytes frame = compress(data);
    const Path target = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(decompress_to_file(target, frame)) << size;
    EXPECT_EQ(read_all(target), data) << size;
  }
}

// A frame made with the given window, with or without its content size in
// the header (a streamed frame has none).
Bytes compress_with(const std::string& data, int window_log, bool size_known) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (size_known) ZSTD_CCtx_setPledgedSrcSize(cctx, data.size());
  Bytes out(ZSTD_compressBound(data.size()) + 64);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Fed in parts, so that the size is known only when pledged.
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    ZSTD_inBuffer in{data.data() + at, std::min<std::size_t>(4096, data.size() - at), 0};
    while (in.pos < in.size) EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue)));
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  return out;
}

TEST(DecompressToFile, WindowsOfEverySize) {
  // Blocks are decoded one after the other into the decoder's window, which
  // starts over when full; frames of different windows follow each other.
  testing::TempDir dir;
  const std::string far = sample(3 << 20, 9);
  const std::string near = sample(300'000, 4);
  const Bytes skippable = {0x5F, 0x2A, 0x4D, 0x18, 0x02, 0x00, 0x00, 0x00, 7, 7};
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::string expected;
  } cases[] = {
      {"1 KiB window, size known", {compress_with(near, 10, true)}, near},
      {"1 KiB window, size unknown", {compress_with(near, 10, false)}, near},
      {"1 MiB window, size unknown", {compress_with(far, 20, false)}, far},
      {"small window, then a larger one, a skippable frame between",
       {compress_with(near, 10, false), skippable, compress_with(far, 20, true)},
       near + far},
      {"large window, then a small one", {compress_with(far, 20, true), compress_with(near, 10, false)}, far + near},
  };
  for (const Case& c : cases) {
    Bytes all;
    for (const Bytes& f : c.frames) all.insert(all.end(), f.begin(), f.end());
    ASSERT_TRUE(decompress_to_file(dir / "w", all, c.expected.size())) << c.name;
    EXPECT_TRUE(read_all(dir / "w") == c.expected) << c.name;
  }
}

TEST(DecompressToFile, FrameAskingForTooLargeAWindowIsRefused) {
  // A frame whose header asks for a 256 MiB window (and holds one empty block).
  testing::TempDir dir;
  const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x90, 0x01, 0x00, 0x00};
  auto r = decompress_to_file(dir / "big", frame);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_error(r.error()),
            "Could not decompress " + (dir / "big").string() + ": Frame requires too much memory for decoding");
  // The same header with a window the decoder accepts (128 MiB) is an empty file.
  const Bytes accepted = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88, 0x01, 0x00, 0x00};
  ASSERT_TRUE(decompress_to_file(dir / "ok", accepted, 0));
}

TEST(DecompressToFile, ConcatenatedFramesFollowEachOther) {
  testing::TempDir dir;
  Bytes a = compress("first|"), b = compress("second");
  a.insert(a.end(), b.begin(), b.end());
  ASSERT_TRUE(decompress_to_file(dir / "x", a));
  EXPECT_EQ(read_all(dir / "x"), "first|second");
}

TEST(DecompressToFile, EmptyFrameGivesEmptyFile) {
  testing::TempDir dir;
  // The 9-byte frame of an empty file: magic, header without content size, one empty last block.
  const Bytes empty = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x01, 0x00, 0x00};
  std::ofstream(dir / "e") << "old content";
  ASSERT_TRUE(decompress_to_file(dir / "e", empty));
  EXPECT_TRUE(std::filesystem::exists(dir / "e"));
  EXPECT_EQ(read_all(dir / "e"), "");
}

// Nothing but the target's own name stands in the folder (no new file left behind).
void expect_only(const Path& dir, const std::string& name) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST(DecompressToFile, TruncatedFrameFailsAndKeepsTheOldFile) {
  testing::TempDir dir;
  const std::string data = sample(3 << 20, 7);
  Bytes frame = compress(data);
  frame.resize(frame.size() / 2);
  const Path target = dir / "t";
  std::ofstream(target) << "old content";
  auto r = decompress_to_file(target, frame);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::FileDecompression>());
  EXPECT_EQ(r.error().get<Error::FileDecompression>()->path, target);
  const std::string text = fmt_error(r.error());
  EXPECT_TRUE(text.ends_with(": incomplete frame")) << text;
  // A failed repair keeps the file that was there, and leaves nothing of its own.
  EXPECT_EQ(read_all(target), "old content");
  expect_only(dir.path(), "t");
}

TEST(DecompressToFile, DecodedLengthMustMatchTheExpectedSize) {
  testing::TempDir dir;
  // A skippable frame alone is valid input that decodes to nothing at all.
  const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 0x04, 0x00, 0x00, 0x00, 1, 2, 3, 4};
  const Bytes hello = compress("hello");
  struct Case {
    const char* name;
    const Bytes& frame;
    std::optional<std::uint64_t> size;
    const char* error;  // nullptr: success
  } cases[] = {
      {"skippable only", skippable, 5, "decoded 0 bytes where 5 were expected"},
      {"shorter than the row", hello, 6, "decoded 5 bytes where 6 were expected"},
      {"longer than the row", hello, 4, "decoded 5 bytes where 4 were expected"},
      {"exact", hello, 5, nullptr},
      {"no size known", skippable, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const Path target = dir / "f";
    std::ofstream(target, std::ios::trunc) << "old";
    auto r = decompress_to_file(target, c.frame, c.size);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(fmt_error(r.error()), "Could not decompress " + target.string() + ": " + c.error)
        << c.name;
    EXPECT_EQ(read_all(target), "old") << c.name;
    expect_only(dir.path(), "f");
  }
}

TEST(DecompressToFile, FrameCutInsideItsHeaderIsIncomplete) {
  testing::TempDir dir;
  const Bytes cut = {0x28, 0xB5, 0x2F, 0xFD, 0x00};
  auto r = decompress_to_file(dir / "h", cut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fmt_error(r.error()).ends_with("incomplete frame"));
}

TEST(DecompressToFile, NoBytesAtAllIsAnIncompleteFrame) {
  // Even an empty file has a frame of its own; zero bytes are damaged data, not an empty file.
  testing::TempDir dir;
  std::ofstream(dir / "z") << "old content";
  auto r = decompress_to_file(dir / "z", {});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::FileDecompression>());
  EXPECT_EQ(fmt_error(r.error()), "Could not decompress " + path_text_lossy(dir / "z") + ": incomplete frame");
  EXPECT_EQ(read_all(dir / "z"), "old content");
  expect_only(dir.path(), "z");
}

TEST(DecompressToFile, CorruptFrameNamesTheDecoderError) {
  testing::TempDir dir;
  Bytes frame = compress(sample(100000, 3));
  frame[0] ^= 0xFF;  // break the magic number
  auto r = decompress_to_file(dir / "c", frame);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::FileDecompression>());
  EXPECT_EQ(r.error().get<Error::FileDecompression>()->source.message, "Unknown frame descriptor");
}

TEST(DecompressToFile, TargetThatCannotBeCreatedIsFileCreate) {
  testing::TempDir dir;
  auto r = decompress_to_file(dir / "missing" / "x", compress("a"));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::FileCreate>());
  EXPECT_EQ(r.error().get<Error::FileCreate>()->path, dir / "missing" / "x");
}

TEST(DecompressToFile, LinkAtTheTargetIsReplacedNotFollowed) {
  testing::TempDir dir;
  std::ofstream(dir / "outside") << "keep me";
  std::filesystem::create_symlink(dir / "outside", dir / "target");
  ASSERT_TRUE(decompress_to_file(dir / "target", compress("new")));
  EXPECT_EQ(read_all(dir / "outside"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "target"));
  EXPECT_EQ(read_all(dir / "target"), "new");
}

TEST(DirectoryAndFileCreation, CheckedOperations) {
  testing::TempDir dir;
  ASSERT_TRUE(create_dir_checked(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_dir_checked(dir / "a" / "b"));  // exists already
  std::ofstream(dir / "file") << "x";
  auto r = create_dir_checked(dir / "file" / "sub");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::DirectoryCreate>());
  EXPECT_EQ(r.error().get<Error::DirectoryCreate>()->path, dir / "file" / "sub");
  // The system's answer for the asked path, not the error of making "file".
  EXPECT_EQ(fmt_error(r.error()), "Error while creating directory " + (dir / "file" / "sub").string() +
                                      ": Not a directory (os error 20)");
  auto deeper = create_dir_checked(dir / "file" / "sub" / "deeper");
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(fmt_error(deeper.error()).ends_with(": Not a directory (os error 20)"));

  auto f = create_file_checked(dir / "file");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all("yz", 2));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(read_all(dir / "file"), "yz");
  auto bad = create_file_checked(dir / "nope" / "f");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<Error::FileCreate>());
}

}  // namespace
}  // namespace installer
