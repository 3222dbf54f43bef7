#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "gui/artwork.hpp"
#include "gui/image_loader.hpp"

namespace installer::gui {
namespace {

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

// Bytes by URI, with a script of answers and a count of the requests.
class FakeBytes final : public BytesLoader {
 public:
  Expected<BytesPoll, LoadError> load(std::string_view uri) override {
    ++requests;
    if (pending) return BytesPoll{BytesPending{Vec2{3, 4}}};
    auto it = files.find(std::string(uri));
    if (it == files.end()) return fail(LoadError{LoadFailed{"unknown uri"}});
    return BytesPoll{BytesReady{it->second.first, it->second.second}};
  }
  std::map<std::string, std::pair<std::vector<std::uint8_t>, std::optional<std::string>>> files;
  bool pending = false;
  int requests = 0;
};

struct Fixture : ::testing::Test {
  Toolkit toolkit;
  std::shared_ptr<FakeBytes> bytes = std::make_shared<FakeBytes>();
  ImageCrateLoader loader;
  Fixture() { toolkit.add_bytes_loader(bytes); }
  Expected<ImagePoll, LoadError> load(std::string_view uri) { return loader.load(toolkit, uri, {}); }
};

using ImageLoaderTest = Fixture;

bool not_supported(const Expected<ImagePoll, LoadError>& r) {
  return !r && std::holds_alternative<LoadNotSupported>(r.error());
}
std::string failure(const Expected<ImagePoll, LoadError>& r) {
  if (r || !std::holds_alternative<LoadFailed>(r.error())) return "<no failure>";
  return std::get<LoadFailed>(r.error()).text;
}

TEST_F(ImageLoaderTest, IdentifierIsFixed) {
  EXPECT_EQ(loader.id(), "installer::gui::image_loader::ImageCrateLoader");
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
  EXPECT_EQ(loader.byte_size(), 332u * 136 * 4);
  auto second = load("logo-dark");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<ImageReady>(*second).image.get(), image.get()) << "shared, not decoded again";
  EXPECT_EQ(bytes->requests, 1);
}

TEST_F(ImageLoaderTest, SvgByExtensionIsRefusedBeforeAnyBytesLookup) {
  EXPECT_TRUE(not_supported(load("pictures/a.svg")));
  EXPECT_EQ(bytes->requests, 0);
  // The comparison is exact: the upper-case extension goes on to the bytes and the detection.
  bytes->files["b.SVG"] = {{'<', 's', 'v', 'g'}, std::nullopt};
  EXPECT_TRUE(not_supported(load("b.SVG")));
  EXPECT_EQ(bytes->requests, 1);
  auto png = logo_dark_png();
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
  EXPECT_EQ(pending->size, (Vec2{3, 4}));
  EXPECT_EQ(loader.byte_size(), 0u);
  bytes->pending = false;
  EXPECT_EQ(failure(load("x")), "unknown uri") << "errors of the bytes loaders pass through";
  EXPECT_EQ(failure(load("x")), "unknown uri");
  EXPECT_EQ(bytes->requests, 3);
}

TEST_F(ImageLoaderTest, UnknownFormatsAreNotSupportedAndNotCached) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  bytes->files["a.gif"] = {gif, std::nullopt};
  EXPECT_TRUE(not_supported(load("a.gif")));
  EXPECT_TRUE(not_supported(load("a.gif")));
  EXPECT_EQ(bytes->requests, 2) << "detection runs again";
  EXPECT_EQ(detect_image_format(gif), std::nullopt);
  const std::vector<std::uint8_t> tga(18, 0);
  EXPECT_EQ(detect_image_format(tga), std::nullopt);
}

TEST_F(ImageLoaderTest, TruncatedJpegCachesItsErrorText) {
  auto jpeg = encode(40, 30, true);
  ASSERT_EQ(detect_image_format(jpeg), ImageFormat::Jpeg);
  jpeg.resize(jpeg.size() / 3);
  bytes->files["cut.jpg"] = {jpeg, std::nullopt};
  std::string text = failure(load("cut.jpg"));
  EXPECT_NE(text, "<no failure>");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(failure(load("cut.jpg")), text);
  EXPECT_EQ(bytes->requests, 1) << "not decoded again";
  EXPECT_EQ(loader.byte_size(), text.size());
}

TEST_F(ImageLoaderTest, JpegAndBmpDecodeToRgba) {
  bytes->files["a.jpg"] = {encode(5, 7, true), std::nullopt};
  bytes->files["a.bmp"] = {encode(6, 2, false), std::nullopt};
  auto jpg = load("a.jpg");
  auto bmp = load("a.bmp");
  ASSERT_TRUE(jpg && bmp);
  EXPECT_EQ(std::get<ImageReady>(*jpg).image->rgba.size(), 5u * 7 * 4);
  EXPECT_EQ(std::get<ImageReady>(*bmp).image->width, 6);
  EXPECT_EQ(loader.byte_size(), (5u * 7 + 6 * 2) * 4);
}

TEST_F(ImageLoaderTest, ForgettingDecodesAgain) {
  bytes->files["a.bmp"] = {encode(2, 2, false), std::nullopt};
  bytes->files["b.bmp"] = {encode(3, 3, false), std::nullopt};
  auto kept = load("a.bmp");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(load("b.bmp"));
  loader.forget("a.bmp");
  EXPECT_EQ(loader.byte_size(), 3u * 3 * 4);
  EXPECT_EQ(std::get<ImageReady>(*kept).image->width, 2) << "a ready result outlives its entry";
  ASSERT_TRUE(load("a.bmp"));
  EXPECT_EQ(bytes->requests, 3);
  loader.forget_all();
  EXPECT_EQ(loader.byte_size(), 0u);
  ASSERT_TRUE(load("a.bmp"));
  ASSERT_TRUE(load("b.bmp"));
  EXPECT_EQ(bytes->requests, 5);
}

}  // namespace
}  // namespace installer::gui
