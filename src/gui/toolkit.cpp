/*
 * Implements the Toolkit context: a dark theme, in-memory bytes, chains of byte and image loaders,
 * a texture cache keyed by URI, animated booleans and per-frame counters. Loaders are tried in the
 * order they were added, and the first answer other than LoadNotSupported is returned. The app
 * calls begin_frame and end_frame around each frame: begin_frame resets the automatic widget ids,
 * and end_frame hands the image loaders the finished frame's number before advancing it.
 * texture_for can create a texture only after set_host has given it a host.
 */
#include "gui/toolkit.hpp"

#include <algorithm>

#include "platform/shell_execute.hpp"

namespace installer::gui {

namespace {
constexpr Rgba gray(std::uint8_t v) { return Rgba{v, v, v, 255}; }
}  // namespace

Visuals dark_visuals() {
  Visuals v;
  v.dark_mode = true;
  v.noninteractive = {gray(27), gray(27), {1, gray(60)}, {1, gray(140)}, 2, 0};
  v.inactive = {gray(60), gray(60), {0, gray(0)}, {1, gray(180)}, 2, 0};
  v.hovered = {gray(70), gray(70), {1, gray(150)}, {1.5f, gray(240)}, 3, 1};
  v.active = {gray(55), gray(55), {1, gray(255)}, {2, gray(255)}, 2, 1};
  v.open = {gray(27), gray(45), {1, gray(60)}, {1, gray(210)}, 2, 0};
  v.selection_bg = Rgba{0, 92, 128, 255};
  v.hyperlink = Rgba{90, 170, 255, 255};
  v.extreme_bg = gray(10);
  v.warn_fg = Rgba{255, 143, 0, 255};
  v.error_fg = Rgba{255, 0, 0, 255};
  v.window_fill = gray(27);
  v.panel_fill = gray(27);
  return v;
}

Toolkit::Toolkit() : visuals_(dark_visuals()) {}
Toolkit::~Toolkit() = default;

void Toolkit::include_bytes(std::string_view uri, std::span<const std::uint8_t> bytes) {
  auto it = bytes_.find(uri);
  // The first bytes given for a URI stay; later calls with the same URI are ignored.
  if (it == bytes_.end()) bytes_.emplace(std::string(uri), bytes);
}

Expected<BytesPoll, LoadError> Toolkit::load_bytes(std::string_view uri) {
  auto it = bytes_.find(uri);
  // Included bytes are returned before any loader is asked, and they carry no MIME type.
  if (it != bytes_.end()) return BytesPoll{BytesReady{it->second, std::nullopt}};
  for (auto& loader : bytes_loaders_) {
    auto result = loader->load(uri);
    // A ready, pending or LoadFailed answer stops the search; only not-supported moves on to the
    // next loader.
    if (result || !std::holds_alternative<LoadNotSupported>(result.error())) return result;
  }
  return fail(LoadError{LoadNotSupported{}});
}

bool Toolkit::has_image_loader(std::string_view id) const {
  return std::any_of(image_loaders_.begin(), image_loaders_.end(),
                     [&](const auto& loader) { return loader->id() == id; });
}

Expected<ImagePoll, LoadError> Toolkit::load_image(std::string_view uri, Vec2 size_hint) {
  for (auto& loader : image_loaders_) {
    auto result = loader->load(*this, uri, size_hint);
    if (result || !std::holds_alternative<LoadNotSupported>(result.error())) return result;
  }
  return fail(LoadError{LoadNotSupported{}});
}

std::optional<Toolkit::Texture> Toolkit::texture_for(std::string_view uri, const ColorImage& image) {
  auto it = textures_.find(uri);
  if (it != textures_.end()) return it->second;
  // A cached texture is returned even without a host. Otherwise, a null host or an empty image
  // gives none and caches nothing, so a later call can try again.
  if (host_ == nullptr || image.width <= 0 || image.height <= 0) return std::nullopt;
  Texture texture{host_->create_texture(image.width, image.height, image.rgba()),
                  Vec2{static_cast<float>(image.width), static_cast<float>(image.height)}};
  textures_.emplace(std::string(uri), texture);
  return texture;
}

float Toolkit::animate_bool(std::uint32_t id, bool value, double now) {
  float target = value ? 1.0f : 0.0f;
  // The first call for an id records the target and returns it at once, without animating.
  auto [it, inserted] = animations_.try_emplace(id, Animation{target, now});
  Animation& a = it->second;
  if (inserted) return target;
  // The step is the elapsed time as a fraction of animation_time. With 1/12 s, a frame 1/60 s
  // later moves the value 0.2 toward the target. A zero or negative animation_time jumps straight
  // there.
  float step = visuals_.animation_time > 0 ? static_cast<float>((now - a.time) / visuals_.animation_time) : 1.0f;
  a.time = now;
  if (a.value < target) {
    a.value = std::min(target, a.value + step);
  } else if (a.value > target) {
    a.value = std::max(target, a.value - step);
  }
  return a.value;
}

float Toolkit::remembered(std::uint32_t key) const {
  auto it = remembered_.find(key);
  return it == remembered_.end() ? 0.0f : it->second;
}

void Toolkit::open_url(std::string_view url) {
  if (url_opener_) {
    url_opener_(url);
    return;
  }
  (void)platform::shell_execute("open", url, "", "", 1);
}

void Toolkit::begin_frame() { auto_id_ = 0; }

void Toolkit::end_frame() {
  // The loaders are told about the frame that has just ended, before the counter moves on.
  for (auto& loader : image_loaders_) loader->end_frame(frame_number_);
  ++frame_number_;
}

}  // namespace installer::gui
