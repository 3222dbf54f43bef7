/*
 * Loads images for the interface. load turns away SVG by extension or MIME type, and any bytes
 * whose leading bytes are not PNG, JPEG or BMP. It then decodes with stb_image into RGBA and
 * caches the outcome per URI, all under one mutex. Decode failures are cached as well as images,
 * so a failing URI keeps failing until forget or forget_all removes its entry. Bytes still pending
 * pass through without a cache entry, and byte_size counts four bytes per cached pixel plus the
 * length of each cached error text.
 */
#include "gui/image_loader.hpp"

#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace installer::gui {

namespace {

// A buffer shorter than the magic returns false first, so std::equal never reads past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  if (bytes.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Only the last path segment is searched for a dot, so "a.b/file" gives an empty extension and
// "img/logo.png" gives "png".
std::string_view extension(std::string_view uri) {
  std::size_t slash = uri.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  std::size_t dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

std::string decoding_error(const std::string& reason) { return "Could not decode the image: " + reason; }

std::string failure_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown error";
}

// The image, or the text of why it cannot be decoded. The size is read from
// the header first, and an image of more pixels than the cap is refused before
// its pixels are decoded. The decoder's buffer becomes the image's, not a copy.
std::variant<std::shared_ptr<const ColorImage>, std::string> decode(std::span<const std::uint8_t> bytes) {
  // stb_image takes the buffer length as int, hence the cast.
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
    return decoding_error(failure_reason());
  }
  // A BMP's rows run top-down when its height is negative; the header gives it as it is.
  const std::uint64_t columns = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width)));
  const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  // Multiplying in 64 bits keeps a header of 65535 × 65535 from wrapping: its 4294836225 pixels
  // exceed the cap of 16777216 and are refused.
  if (columns * rows > kMaxImagePixels) {
    return decoding_error("too large (" + std::to_string(columns) + " x " + std::to_string(rows) +
                          " pixels, more than " + std::to_string(kMaxImagePixels) + ")");
  }
  // Asking for 4 channels makes stb expand every format to RGBA, so the buffer holds width ×
  // height × 4 bytes whatever channels reports.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
  if (pixels == nullptr) return decoding_error(failure_reason());
  auto image = std::make_shared<ColorImage>();
  image->width = width;
  image->height = height;
  // The deleter hands the buffer back to stbi_image_free, so it is released when the last image
  // sharing it goes.
  image->pixels = std::shared_ptr<const std::uint8_t[]>(pixels, [](const std::uint8_t* p) {
    stbi_image_free(const_cast<std::uint8_t*>(p));
  });
  return std::shared_ptr<const ColorImage>(std::move(image));
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts_with(bytes, {'B', 'M'})) return ImageFormat::Bmp;
  return std::nullopt;
}

Expected<ImagePoll, LoadError> ImageCrateLoader::load(Toolkit& toolkit, std::string_view uri, Vec2) {
  if (extension(uri) == "svg") return fail(LoadError{LoadNotSupported{}});
  // The lock is held across load_bytes and the decode, so concurrent loads of different URIs wait
  // for each other.
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(std::string(uri)); it != cache_.end()) {
    if (auto* image = std::get_if<std::shared_ptr<const ColorImage>>(&it->second)) {
      return ImagePoll{ImageReady{*image}};
    }
    return fail(LoadError{LoadFailed{std::get<std::string>(it->second)}});
  }
  auto bytes = toolkit.load_bytes(uri);
  if (!bytes) return fail(bytes.error());
  // Returns without a cache entry, so the next call asks the toolkit for the bytes again.
  if (auto* pending = std::get_if<BytesPending>(&*bytes)) return ImagePoll{ImagePending{pending->size}};
  const BytesReady& ready = std::get<BytesReady>(*bytes);
  if (ready.mime && ready.mime->find("svg") != std::string::npos) return fail(LoadError{LoadNotSupported{}});
  if (!detect_image_format(ready.bytes)) return fail(LoadError{LoadNotSupported{}});

  auto entry = decode(ready.bytes);
  // insert_or_assign stores the new outcome even if another entry for the URI appeared, and the
  // reply is read back from the stored entry.
  auto [it, inserted] = cache_.insert_or_assign(std::string(uri), std::move(entry));
  if (auto* image = std::get_if<std::shared_ptr<const ColorImage>>(&it->second)) {
    return ImagePoll{ImageReady{*image}};
  }
  return fail(LoadError{LoadFailed{std::get<std::string>(it->second)}});
}

void ImageCrateLoader::forget(std::string_view uri) {
  std::lock_guard lock(mutex_);
  cache_.erase(std::string(uri));
}

void ImageCrateLoader::forget_all() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

std::size_t ImageCrateLoader::byte_size() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [uri, entry] : cache_) {
    if (auto* image = std::get_if<std::shared_ptr<const ColorImage>>(&entry)) {
      // The size is estimated from the dimensions at 4 bytes per pixel, matching the RGBA decode.
      total += 4 * std::size_t((*image)->width) * std::size_t((*image)->height);
    } else {
      total += std::get<std::string>(entry).size();
    }
  }
  return total;
}

}  // namespace installer::gui
