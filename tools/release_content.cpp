/*
 * Generates file contents from a 64-bit seed, so the same seed, kind and size give the same bytes
 * on every run. write_content owns the splitmix64 generator and streams its output to disk in 64
 * KiB chunks through one of three fillers: English-like words, code-like 8-byte records mixed with
 * random 4 KiB blocks, or plain random bytes. The generator state, the 64 record patterns drawn
 * from it first, and the binary block offset all carry from one chunk to the next. name_seed turns
 * a file name into the seed, and default_kind picks the kind from the name's extension.
 */
#include "release_content.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace release {

namespace {

// Each call moves the state forward by a fixed step and mixes the result, so the seed fixes the
// whole sequence.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr std::array<std::string_view, 48> kWords = {
    "volume",   "voxel",    "surface",  "analysis", "porosity", "render",   "slice",
    "grid",     "the",      "of",       "and",      "data",     "object",   "mesh",
    "to",       "in",       "measure",  "nominal",  "actual",   "defect",   "result",
    "a",        "template", "report",   "value",    "is",       "for",      "with",
    "scan",     "region",   "mask",     "filter",   "by",       "load",     "save",
    "project",  "setting",  "preset",   "color",    "scale",    "unit",     "limit",
    "threshold", "on",      "reference", "image",   "view",     "file"};

constexpr std::size_t kChunk = 1 << 16;

// Whole 8-byte values go out in host byte order, and one more value covers any tail. With n = 13,
// the first value fills bytes 0 to 7, and a second value gives 5 bytes to bytes 8 to 12; its other
// 3 bytes are dropped.
void fill_random(Rng& rng, unsigned char* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(out + i, &v, 8);
  }
  if (i < n) {
    const std::uint64_t v = rng.next();
    std::memcpy(out + i, &v, n - i);
  }
}

// Text: words, blanks, line ends.
void fill_text(Rng& rng, unsigned char* out, std::size_t n) {
  // Each word uses one generator value: the value modulo 48 picks the word, and its upper 32 bits
  // pick this line's width. `line` counts each word plus the blank or line end after it. Output
  // can stop in the middle of a word when `n` is reached.
  std::size_t i = 0;
  std::size_t line = 0;
  while (i < n) {
    const std::uint64_t r = rng.next();
    std::string_view w = kWords[r % kWords.size()];
    for (char c : w) {
      if (i == n) return;
      out[i++] = static_cast<unsigned char>(c);
    }
    line += w.size() + 1;
    if (i == n) return;
    // A line ends once it passes 60 to 79 counted characters. For example, at line = 58,
    // "porosity" raises it to 67, and with (r >> 32) % 20 = 3 the limit is 63, so a line end
    // follows.
    if (line > 60 + (r >> 32) % 20) {
      out[i++] = '\n';
      line = 0;
    } else {
      out[i++] = ' ';
    }
  }
}

// Code-like data: 8-byte "instructions" from a small set with one varying byte,
// and every fifth 4 KiB block random (tables, compressed resources).
void fill_binary(Rng& rng, const std::array<std::uint64_t, 64>& ops, std::uint64_t& block,
                 unsigned char* out, std::size_t n) {
  // `block` is the byte offset from the start of the file and persists across calls, so the 4 KiB
  // grid stays aligned to the file start even when a chunk ends inside a block.
  std::size_t i = 0;
  while (i < n) {
    // These are the bytes left in the current 4 KiB block. At block = 6000 the offset inside the
    // block is 1904, so 2192 bytes remain.
    const std::size_t in_block = 4096 - (block % 4096);
    const std::size_t len = std::min(in_block, n - i);
    // Blocks 4, 9, 14 and so on (every fifth block, counting from 0) hold random bytes.
    const bool random = ((block / 4096) % 5) == 4;
    if (random) {
      fill_random(rng, out + i, len);
    } else {
      std::size_t j = 0;
      while (j < len) {
        const std::uint64_t r = rng.next();
        std::uint64_t op = ops[r % ops.size()];
        op ^= (r >> 32) & 0xFF00;  // an operand that varies
        // Records restart at each block boundary, so a record that would cross into the next block
        // is cut short.
        const std::size_t k = std::min<std::size_t>(8, len - j);
        std::memcpy(out + i + j, &op, k);
        j += k;
      }
    }
    i += len;
    block += len;
  }
}

}  // namespace

// Each byte is folded in with xor and then a multiply, so the order of bytes counts: "ab" and "ba"
// give different seeds.
std::uint64_t name_seed(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// The suffix match is case-sensitive, so "X.DLL" gets Text. Any name that is not listed here gets
// Text as well.
ContentKind default_kind(std::string_view name) {
  auto ends = [&](std::string_view suffix) { return name.ends_with(suffix); };
  if (ends(".dll") || ends(".exe") || ends(".pyd") || ends(".dat") || ends(".rcc") ||
      ends(".pdmodel") || ends(".dic") || ends(".qm")) {
    return ContentKind::Binary;
  }
  if (ends(".pdf") || ends(".png") || ends(".ico") || ends(".pak") || ends(".pdiparams") ||
      ends(".xlsx") || ends(".qch")) {
    return ContentKind::Random;
  }
  return ContentKind::Text;
}

// Returns false when the file cannot be opened, when any write comes up short, or when closing
// fails. The file is still closed on a short write.
bool write_content(const std::filesystem::path& path, ContentKind kind, std::uint64_t size,
                   std::uint64_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  Rng rng{seed};
  // The 64 record patterns are drawn before any content, so every kind's bytes start after the
  // first 64 generator values.
  std::array<std::uint64_t, 64> ops{};
  for (auto& op : ops) op = rng.next();
  std::uint64_t block = 0;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  // Empty writes no bytes whatever `size` says, but the "wb" open above still creates the file or
  // truncates an existing one.
  std::uint64_t left = kind == ContentKind::Empty ? 0 : size;
  bool ok = true;
  while (left > 0 && ok) {
    // Chunks are at most 64 KiB. For example, size 150000 is written as 65536, 65536 and 18928
    // bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    switch (kind) {
      case ContentKind::Empty: break;
      case ContentKind::Text: fill_text(rng, buf.get(), n); break;
      case ContentKind::Binary: fill_binary(rng, ops, block, buf.get(), n); break;
      case ContentKind::Random: fill_random(rng, buf.get(), n); break;
    }
    ok = std::fwrite(buf.get(), 1, n, f) == n;
    left -= n;
  }
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace release
