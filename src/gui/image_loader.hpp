// The interface's image loader: decodes PNG, JPEG and BMP bytes into RGBA
// images and keeps one entry per URI (the image, or the decoding error).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "gui/toolkit.hpp"

namespace installer::gui {

inline constexpr std::string_view kImageCrateLoaderId = "installer::gui::image_loader::ImageCrateLoader";

// The most pixels an image may have (64 MiB decoded): four times the largest
// picture the release shows (2154 × 1794). The size is read from the header and
// a larger image is refused before anything is decoded, so that a small file
// declaring a huge image cannot take the machine's memory.
inline constexpr std::uint64_t kMaxImagePixels = 16 * 1024 * 1024;

enum class ImageFormat : std::uint8_t { Png, Jpeg, Bmp };
// The format told by the leading bytes; none for anything else (GIF, TGA, ...).
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

class ImageCrateLoader final : public ImageLoader {
 public:
  std::string_view id() const override { return kImageCrateLoaderId; }
  Expected<ImagePoll, LoadError> load(Toolkit& toolkit, std::string_view uri, Vec2 size_hint) override;
  void forget(std::string_view uri) override;
  void forget_all() override;
  void end_frame(std::uint64_t) override {}
  std::size_t byte_size() const override;
  bool has_pending() const override { return false; }

 private:
  using Entry = std::variant<std::shared_ptr<const ColorImage>, std::string>;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> cache_;
};

}  // namespace installer::gui
