#include "gui/image_loader.hpp"

#include <stb/stb_image.h>

#include <cstring>

namespace installer::gui {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  if (bytes.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string_view extension(std::string_view uri) {
  std::size_t slash = uri.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  std::size_t dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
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
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(std::string(uri)); it != cache_.end()) {
    if (auto* image = std::get_if<std::shared_ptr<const ColorImage>>(&it->second)) {
      return ImagePoll{ImageReady{*image}};
    }
    return fail(LoadError{LoadFailed{std::get<std::string>(it->second)}});
  }
  auto bytes = toolkit.load_bytes(uri);
  if (!bytes) return fail(bytes.error());
  if (auto* pending = std::get_if<BytesPending>(&*bytes)) return ImagePoll{ImagePending{pending->size}};
  const BytesReady& ready = std::get<BytesReady>(*bytes);
  if (ready.mime && ready.mime->find("svg") != std::string::npos) return fail(LoadError{LoadNotSupported{}});
  if (!detect_image_format(ready.bytes)) return fail(LoadError{LoadNotSupported{}});

  Entry entry;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(ready.bytes.data(), static_cast<int>(ready.bytes.size()), &width,
                                          &height, &channels, 4);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    entry = std::string("Could not decode the image: ") + (reason != nullptr ? reason : "unknown error");
  } else {
    auto image = std::make_shared<ColorImage>();
    image->width = width;
    image->height = height;
    image->rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(pixels);
    entry = std::shared_ptr<const ColorImage>(std::move(image));
  }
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
      total += 4 * std::size_t((*image)->width) * std::size_t((*image)->height);
    } else {
      total += std::get<std::string>(entry).size();
    }
  }
  return total;
}

}  // namespace installer::gui
