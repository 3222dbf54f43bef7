// The release's artwork, drawn at build time and embedded: the two header
// logos (PNG, 332 × 136) and the window icon (256 × 256 raw RGBA).
#pragma once

#include <cstdint>
#include <span>

namespace installer::gui {

inline constexpr int kIconSize = 256;

std::span<const std::uint8_t> logo_dark_png();
std::span<const std::uint8_t> logo_light_png();
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace installer::gui
