/*
 * Tests ImageCrateLoader, which turns bytes from the toolkit's bytes loaders into RGBA images and
 * caches results by URI. A FakeBytes loader serves scripted bytes and counts its requests, so a
 * test can tell a cached answer (no new request) from a fresh decode. byte_size reports the
 * cache's total of pixel bytes plus cached error texts. Helpers make real JPEG and BMP files with
 * stb_image_write, and hand-made BMP, PNG and JPEG headers that declare huge sizes, to check that
 * oversized images are refused from their headers, also under a capped address space.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "gui/artwork.hpp"
#include "gui/image_loader.hpp"

namespace installer::gui {
namespace {

// Encodes a w by h image of a single grey shade, 4 channels, through a callback that appends each
// chunk to out; JPEG at quality 90, otherwise BMP.
std::vector<std::uint8_t> encode(int w, int h, bool jpeg) {
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 200);
  std::vector<std::uint8_t> out;
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  };
  if (jpeg) {
    stbi_write_jpg_to_func(sink, &out, w, h, 4, pixels.data(), 90);
  } else {
    stbi_write_bmp_to_func(sink, &out, w, h, 4, pixels.data());
  }
  return out;
}

void le16(std::vector<std::uint8_t>& out, std::uint32_t n) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
void le32(std::vector<std::uint8_t>& out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
void be16(std::vector<std::uint8_t>& out, std::uint32_t n) {
  for (int i = 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
void be32(std::vector<std::uint8_t>& out, std::uint32_t n) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// A BMP of 24 bits a pixel that declares width × height (a negative height:
// rows top-down) and carries 4 bytes of pixels: 58 bytes whatever the size.
std::vector<std::uint8_t> bmp_declaring(std::int32_t width, std::int32_t height) {
  // 14 bytes of file header and 40 of info header make the 54 before the pixels, plus 4 pixel
  // bytes: 58.
  std::vector<std::uint8_t> b = {'B', 'M'};
  le32(b, 58);  // file size
  le32(b, 0);
  le32(b, 54);  // pixels start after the two headers
  le32(b, 40);  // BITMAPINFOHEADER
  // The negative height goes through the unsigned cast as its two's complement bits, which BMP
  // reads back as a signed top-down height.
  le32(b, static_cast<std::uint32_t>(width));
  le32(b, static_cast<std::uint32_t>(height));
  le16(b, 1);   // planes
  le16(b, 24);  // bits a pixel
  le32(b, 0);   // no compression
  le32(b, 4);
  le32(b, 2835);
  le32(b, 2835);
  le32(b, 0);
  le32(b, 0);
  b.insert(b.end(), 4, 0);
  return b;
}

// The bitwise CRC-32 that PNG chunks carry; 0u - (c & 1u) is all ones when the low bit is set, so
// the polynomial is XORed in only then, with no branch.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Writes length, type, data and CRC; the CRC covers type and data but not the length, hence start
// is taken after the length is written.
void png_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(png, crc32(std::span(png).subspan(start)));
}

// A grey PNG that declares width × height, with a cut pixel stream.
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  be32(header, width);
  be32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  png_chunk(png, "IHDR", header);
  // The stream stops after the zlib header and a block start, so a decoder that got past the size
  // check would fail on it.
  png_chunk(png, "IDAT", {0x78, 0x01, 0x00});  // a zlib header and the start of a block
  png_chunk(png, "IEND", {});
  return png;
}

// A grey baseline JPEG's frame header that declares width × height, and its end.
std::vector<std::uint8_t> jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  // Start of image and a baseline frame header whose length 11 counts itself: 2 length, 1
  // precision, 2 height, 2 width, 1 component count and 3 for the single component, followed by
  // end of image.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0};
  be16(jpeg, 11);
  jpeg.push_back(8);
  be16(jpeg, height);
  be16(jpeg, width);
  jpeg.insert(jpeg.end(), {1, 1, 0x11, 0, 0xFF, 0xD9});
  return jpeg;
}

// Bytes by URI, with a script of answers and a count of the requests.
class FakeBytes final : public BytesLoader {
 public:
  // Each call counts as a request, pending or not, which is how the tests see whether the loader
  // reached for the bytes again.
  Expected<BytesPoll, LoadError> load(std::string_view uri) override {
    ++requests;
    if (pending) return BytesPoll{BytesPending{Vec2{3, 4}}};
    auto it = files.find(std::string(uri));
    if (it == files.end()) return fail(LoadError{LoadFailed{"unknown uri"}});
    return BytesPoll{BytesReady{it->second.first, it->second.second}};
  }
  // URI to bytes and an optional content type handed back with them.
  std::map<std::string, std::pair<std::vector<std::uint8_t>, std::optional<std::string>>> files;
  bool pending = false;
  int requests = 0;
};

struct Fixture : ::testing::Test {
  Toolkit toolkit;
  std::shared_ptr<FakeBytes> bytes = std::make_shared<FakeBytes>();
  ImageCrateLoader loader;
  // The fake must be registered with the toolkit, as the image loader gets its bytes through the
  // toolkit.
  Fixture() { toolkit.add_bytes_loader(bytes); }
  Expected<ImagePoll, LoadError> load(std::string_view uri) { return loader.load(toolkit, uri, {}); }
};

using ImageLoaderTest = Fixture;

// True only for an error that is LoadNotSupported; success and other errors give false.
bool not_supported(const Expected<ImagePoll, LoadError>& r) {
  return !r && std::holds_alternative<LoadNotSupported>(r.error());
}
// Gives the text of a LoadFailed error, or the marker "<no failure>" for success or any other
// error, so a comparison with an expected text fails visibly.
std::string failure(const Expected<ImagePoll, LoadError>& r) {
  if (r || !std::holds_alternative<LoadFailed>(r.error())) return "<no failure>";
  return std::get<LoadFailed>(r.error()).text;
}

TEST_F(ImageLoaderTest, IdentifierIsFixed) {
  EXPECT_EQ(loader.id(), "installer::gui::image_loader::ImageCrateLoader");
  // The identifier is 46 characters: 9 + 2 + 3 + 2 + 12 + 2 + 16.
  EXPECT_EQ(loader.id().size(), 46u);
  EXPECT_FALSE(loader.has_pending());
}

TEST_F(ImageLoaderTest, LogoLoadsOnceAndIsServedFromTheCache) {
  auto png = logo_dark_png();
  bytes->files["logo-dark"] = {{png.begin(), png.end()}, std::nullopt};
  auto first = load("logo-dark");
  ASSERT_TRUE(first);
  auto image = std::get<ImageReady>(*first).image;
  EXPECT_EQ(image->width, 332);
  EXPECT_EQ(image->height, 136);
  // 332 × 136 × 4 bytes of RGBA: 180608.
  EXPECT_EQ(loader.byte_size(), 332u * 136 * 4);
  auto second = load("logo-dark");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<ImageReady>(*second).image.get(), image.get()) << "shared, not decoded again";
  EXPECT_EQ(bytes->requests, 1);
}

TEST_F(ImageLoaderTest, SvgByExtensionIsRefusedBeforeAnyBytesLookup) {
  // A lower-case .svg URI is refused before the bytes loader is asked, so no request is made.
  EXPECT_TRUE(not_supported(load("pictures/a.svg")));
  EXPECT_EQ(bytes->requests, 0);
  // The comparison is exact: the upper-case extension goes on to the bytes and the detection.
  bytes->files["b.SVG"] = {{'<', 's', 'v', 'g'}, std::nullopt};
  EXPECT_TRUE(not_supported(load("b.SVG")));
  EXPECT_EQ(bytes->requests, 1);
  auto png = logo_dark_png();
  // PNG bytes under an SVG content type are still refused, and nothing is cached for any of these
  // refusals.
  bytes->files["c.SVG"] = {{png.begin(), png.end()}, std::string("image/svg+xml")};
  EXPECT_TRUE(not_supported(load("c.SVG")));
  EXPECT_EQ(loader.byte_size(), 0u);
}

TEST_F(ImageLoaderTest, PendingBytesArePendingAndNothingIsCached) {
  bytes->pending = true;
  auto r = load("x");
  ASSERT_TRUE(r);
  auto* pending = std::get_if<ImagePending>(&*r);
  ASSERT_NE(pending, nullptr);
  // The pending size comes straight from the bytes loader's BytesPending.
  EXPECT_EQ(pending->size, (Vec2{3, 4}));
  EXPECT_EQ(loader.byte_size(), 0u);
  bytes->pending = false;
  EXPECT_EQ(failure(load("x")), "unknown uri") << "errors of the bytes loaders pass through";
  EXPECT_EQ(failure(load("x")), "unknown uri");
  // One pending answer and two failures made three requests: neither a pending answer nor a
  // failure of the bytes loader is cached.
  EXPECT_EQ(bytes->requests, 3);
}

TEST_F(ImageLoaderTest, UnknownFormatsAreNotSupportedAndNotCached) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  bytes->files["a.gif"] = {gif, std::nullopt};
  EXPECT_TRUE(not_supported(load("a.gif")));
  EXPECT_TRUE(not_supported(load("a.gif")));
  // An unsupported format is not cached either, so each load asks for the bytes and detects again.
  EXPECT_EQ(bytes->requests, 2) << "detection runs again";
  EXPECT_EQ(detect_image_format(gif), std::nullopt);
  const std::vector<std::uint8_t> tga(18, 0);
  EXPECT_EQ(detect_image_format(tga), std::nullopt);
}

TEST_F(ImageLoaderTest, TruncatedJpegCachesItsErrorText) {
  auto jpeg = encode(40, 30, true);
  ASSERT_EQ(detect_image_format(jpeg), ImageFormat::Jpeg);
  // A third of the JPEG keeps its header, so it is detected as JPEG and fails while decoding.
  jpeg.resize(jpeg.size() / 3);
  bytes->files["cut.jpg"] = {jpeg, std::nullopt};
  std::string text = failure(load("cut.jpg"));
  EXPECT_NE(text, "<no failure>");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(failure(load("cut.jpg")), text);
  EXPECT_EQ(bytes->requests, 1) << "not decoded again";
  // The cached error costs its text's length in byte_size.
  EXPECT_EQ(loader.byte_size(), text.size());
}

TEST_F(ImageLoaderTest, JpegAndBmpDecodeToRgba) {
  bytes->files["a.jpg"] = {encode(5, 7, true), std::nullopt};
  bytes->files["a.bmp"] = {encode(6, 2, false), std::nullopt};
  auto jpg = load("a.jpg");
  auto bmp = load("a.bmp");
  ASSERT_TRUE(jpg && bmp);
  EXPECT_EQ(std::get<ImageReady>(*jpg).image->rgba().size(), 5u * 7 * 4);
  EXPECT_EQ(std::get<ImageReady>(*bmp).image->width, 6);
  // (35 + 12) × 4 = 188 bytes, both images being cached.
  EXPECT_EQ(loader.byte_size(), (5u * 7 + 6 * 2) * 4);
}

TEST_F(ImageLoaderTest, ForgettingDecodesAgain) {
  bytes->files["a.bmp"] = {encode(2, 2, false), std::nullopt};
  bytes->files["b.bmp"] = {encode(3, 3, false), std::nullopt};
  auto kept = load("a.bmp");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(load("b.bmp"));
  loader.forget("a.bmp");
  // Only b.bmp's 3 × 3 × 4 = 36 bytes stay after a.bmp is forgotten.
  EXPECT_EQ(loader.byte_size(), 3u * 3 * 4);
  EXPECT_EQ(std::get<ImageReady>(*kept).image->width, 2) << "a ready result outlives its entry";
  ASSERT_TRUE(load("a.bmp"));
  // Two first loads and one reload after forget make 3 requests; forget_all then forces both to be
  // fetched again, 5 in all.
  EXPECT_EQ(bytes->requests, 3);
  loader.forget_all();
  EXPECT_EQ(loader.byte_size(), 0u);
  ASSERT_TRUE(load("a.bmp"));
  ASSERT_TRUE(load("b.bmp"));
  EXPECT_EQ(bytes->requests, 5);
}

// Images of more pixels than the cap: the dimensions are read from the header
// and the image is refused before anything is decoded; the text is cached like
// any decoding error.
TEST_F(ImageLoaderTest, ImagesOverThePixelCapAreRefusedAndTheRefusalIsCached) {
  // The cap is 16777216 pixels, which is 64 MiB of RGBA.
  ASSERT_EQ(kMaxImagePixels, 16u * 1024 * 1024);
  auto too_large = [](const char* size) {
    return std::string("Could not decode the image: too large (") + size + " pixels, more than 16777216)";
  };
  const struct {
    const char* uri;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } bombs[] = {
      {"bomb.bmp", bmp_declaring(16384, 32767), too_large("16384 x 32767")},
      {"top-down.bmp", bmp_declaring(16384, -32767), too_large("16384 x 32767")},
      {"row.bmp", bmp_declaring(16777217, 1), too_large("16777217 x 1")},
      {"over.bmp", bmp_declaring(4097, 4096), too_large("4097 x 4096")},
      {"bomb.png", png_declaring(23000, 23000), too_large("23000 x 23000")},
      {"bomb.jpg", jpeg_declaring(30000, 30000), too_large("30000 x 30000")},
  };
  std::size_t texts = 0;
  for (const auto& bomb : bombs) {
    SCOPED_TRACE(bomb.uri);
    bytes->files[bomb.uri] = {bomb.bytes, std::nullopt};
    const int requests = bytes->requests;
    EXPECT_EQ(failure(load(bomb.uri)), bomb.text);
    EXPECT_EQ(failure(load(bomb.uri)), bomb.text);
    EXPECT_EQ(bytes->requests, requests + 1) << "the refusal is cached";
    texts += bomb.text.size();
  }
  // One request per bomb, six in all: none of the second loads reached the bytes loader.
  EXPECT_EQ(bytes->requests, 6);
  EXPECT_EQ(loader.byte_size(), texts);
  // Each bomb is 58 bytes while declaring over half a billion pixels, so the refusal must come
  // from the header.
  EXPECT_EQ(bmp_declaring(16384, 32767).size(), 58u);

  // Small images of the same making still load, top-down rows included.
  bytes->files["small.bmp"] = {bmp_declaring(3, -2), std::nullopt};
  auto small = load("small.bmp");
  ASSERT_TRUE(small) << failure(small);
  EXPECT_EQ(std::get<ImageReady>(*small).image->width, 3);
  EXPECT_EQ(std::get<ImageReady>(*small).image->height, 2);
}

// The address space of this process, in bytes.
std::size_t address_space() {
  // The first field of statm is the total program size in pages; times the page size it gives the
  // current address space in bytes.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In a process whose address space may grow by 96 MiB only: the bombs are
// refused without the memory to decode them, and an image at the cap (64 MiB
// of pixels) loads, as the decoder's buffer is kept and not copied.
TEST_F(ImageLoaderTest, BombsAndAnImageAtTheCapStayWithinABoundedAddressSpace) {
  // The threadsafe style runs the death test in a freshly started process rather than a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::uint8_t> inputs[] = {bmp_declaring(16384, 32767), png_declaring(23000, 23000),
                                              jpeg_declaring(30000, 30000)};
  bytes->files["cap.bmp"] = {bmp_declaring(4096, 4096), std::nullopt};
  // Runs in the child; its exit status says what went wrong.
  auto bounded = [&]() -> int {
    // The inputs are stored before the limit is set, so their copies do not count against it.
    for (std::size_t i = 0; i < std::size(inputs); ++i) bytes->files[std::to_string(i)] = {inputs[i], std::nullopt};
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Only the soft limit is lowered, to the current size plus 96 MiB; the 64 MiB image at the cap
    // fits once, but not with a second full-size buffer.
    limit.rlim_cur = address_space() + (96u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      std::fprintf(stderr, "cannot limit the address space\n");
      return 2;
    }
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
      const std::string text = failure(load(std::to_string(i)));
      if (text.find("too large (") == std::string::npos) {
        std::fprintf(stderr, "input %zu: %s\n", i, text.c_str());
        return 1;
      }
    }
    auto cap = load("cap.bmp");
    // A 4096 × 4096 BMP sits exactly at the cap, so it must load, with 67108864 bytes of RGBA.
    if (!cap || std::get<ImageReady>(*cap).image->rgba().size() != 4096u * 4096 * 4) {
      std::fprintf(stderr, "the image at the cap: %s\n", failure(cap).c_str());
      return 1;
    }
    return 0;
  };
  // _Exit ends the child with the lambda's status without running destructors or exit handlers.
  EXPECT_EXIT(std::_Exit(bounded()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace installer::gui
