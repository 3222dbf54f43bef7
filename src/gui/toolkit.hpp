// The toolkit's context as the interface sees it: what lives from frame to
// frame on one window (visuals, fonts, bytes and image loaders, textures,
// animations), and the window host of the current frame.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gui/font_atlas.hpp"
#include "gui/region.hpp"
#include "platform/window.hpp"

namespace installer::gui {

struct WidgetVisuals {
  Rgba bg_fill;       // widget fill (check boxes, toggle tracks)
  Rgba weak_bg_fill;  // button background
  Stroke bg_stroke;
  Stroke fg_stroke;   // its colour is the state's text colour
  float rounding = 2;
  float expansion = 0;
};

struct Visuals {
  bool dark_mode = true;
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  Rgba selection_bg;
  Rgba hyperlink;
  Rgba extreme_bg;
  Rgba warn_fg;
  Rgba error_fg;
  Rgba window_fill;
  Rgba panel_fill;
  float animation_time = 1.0f / 12.0f;  // seconds for an animated boolean to go from 0 to 1
};

// The toolkit's own dark theme.
Visuals dark_visuals();

enum class ThemePreference : std::uint8_t { Dark, Light, System };

// A decoded image, 8-bit RGBA without premultiplication, row by row. The
// pixels are shared with whoever made them (a decoder's buffer is kept as it
// came, with the decoder's release as its deleter, so an image is never copied).
struct ColorImage {
  int width = 0;
  int height = 0;
  std::shared_ptr<const std::uint8_t[]> pixels;  // 4 × width × height bytes
  std::span<const std::uint8_t> rgba() const {
    return {pixels.get(), pixels ? 4 * std::size_t(width) * std::size_t(height) : 0};
  }
};

struct LoadNotSupported {};
struct LoadFailed {
  std::string text;
};
using LoadError = std::variant<LoadNotSupported, LoadFailed>;

struct BytesReady {
  std::span<const std::uint8_t> bytes;
  std::optional<std::string> mime;
};
struct BytesPending {
  std::optional<Vec2> size;
};
using BytesPoll = std::variant<BytesReady, BytesPending>;

struct ImageReady {
  std::shared_ptr<const ColorImage> image;
};
struct ImagePending {
  std::optional<Vec2> size;
};
using ImagePoll = std::variant<ImageReady, ImagePending>;

class Toolkit;

// Turns the bytes of a URI into an image (the toolkit asks each registered loader).
class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  virtual std::string_view id() const = 0;
  virtual Expected<ImagePoll, LoadError> load(Toolkit& toolkit, std::string_view uri, Vec2 size_hint) = 0;
  virtual void forget(std::string_view uri) = 0;
  virtual void forget_all() = 0;
  virtual void end_frame(std::uint64_t frame_number) = 0;
  virtual std::size_t byte_size() const = 0;
  virtual bool has_pending() const = 0;
};

// Gives the bytes of a URI.
class BytesLoader {
 public:
  virtual ~BytesLoader() = default;
  virtual Expected<BytesPoll, LoadError> load(std::string_view uri) = 0;
};

class Toolkit {
 public:
  Toolkit();
  ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  // The host of the frame being drawn (set by the app before each frame).
  platform::WindowHost& host() { return *host_; }
  void set_host(platform::WindowHost* host) { host_ = host; }

  Visuals& visuals() { return visuals_; }
  void set_visuals(Visuals v) { visuals_ = std::move(v); }
  ThemePreference theme() const { return theme_; }
  void set_theme(ThemePreference t) { theme_ = t; }

  FontAtlas& fonts() { return fonts_; }

  // In-memory bytes by URI, as `image` hands them over.
  void include_bytes(std::string_view uri, std::span<const std::uint8_t> bytes);
  Expected<BytesPoll, LoadError> load_bytes(std::string_view uri);
  void add_bytes_loader(std::shared_ptr<BytesLoader> loader) { bytes_loaders_.push_back(std::move(loader)); }

  bool has_image_loader(std::string_view id) const;
  void add_image_loader(std::shared_ptr<ImageLoader> loader) { image_loaders_.push_back(std::move(loader)); }
  std::size_t image_loader_count() const { return image_loaders_.size(); }
  // Asks the loaders in turn; the first answer other than not-supported counts.
  Expected<ImagePoll, LoadError> load_image(std::string_view uri, Vec2 size_hint);
  // A texture for a URI's image, made once.
  struct Texture {
    platform::TextureHandle handle = 0;
    Vec2 size;
  };
  std::optional<Texture> texture_for(std::string_view uri, const ColorImage& image);

  // Animated booleans by id.
  float animate_bool(std::uint32_t id, bool value, double now);

  Recorder* recorder() { return recorder_; }
  void set_recorder(Recorder* recorder) { recorder_ = recorder; }

  // Ids of widgets without a name of their own: by order within the frame.
  std::uint32_t next_auto_id() { return auto_id_++; }
  // Values remembered from one frame to the next (content heights of scroll areas).
  float remembered(std::uint32_t key) const;
  void remember(std::uint32_t key, float value) { remembered_[key] = value; }

  // Opens a web address (hyperlinks); the shell's "open" unless replaced.
  void open_url(std::string_view url);
  void set_url_opener(std::function<void(std::string_view)> opener) { url_opener_ = std::move(opener); }

  // Called by the app at the start and the end of each frame.
  void begin_frame();
  void end_frame();

 private:
  platform::WindowHost* host_ = nullptr;
  Visuals visuals_;
  ThemePreference theme_ = ThemePreference::System;
  FontAtlas fonts_;
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> bytes_;
  std::vector<std::shared_ptr<BytesLoader>> bytes_loaders_;
  std::vector<std::shared_ptr<ImageLoader>> image_loaders_;
  std::map<std::string, Texture, std::less<>> textures_;
  struct Animation {
    float value = 0;
    double time = 0;
  };
  std::unordered_map<std::uint32_t, Animation> animations_;
  Recorder* recorder_ = nullptr;
  std::uint64_t frame_number_ = 0;
  std::uint32_t auto_id_ = 0;
  std::unordered_map<std::uint32_t, float> remembered_;
  std::function<void(std::string_view)> url_opener_;
};

}  // namespace installer::gui
