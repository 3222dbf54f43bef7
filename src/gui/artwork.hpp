// The release's artwork, drawn at build time and embedded: the two header
// logos (PNG, 332 × 136), the window icon (256 × 256 raw RGBA) and the
// pictures of the highlight slides (JPEG).
#pragma once

#include <cstdint>
#include <span>

namespace installer::gui {

inline constexpr int kIconSize = 256;

std::span<const std::uint8_t> logo_dark_png();
std::span<const std::uint8_t> logo_light_png();
std::span<const std::uint8_t> window_icon_rgba();
// The JPEG of a highlight slide: slides 1, 2, 3, 4, 6, 8 and 9 have one; empty
// for the others.
std::span<const std::uint8_t> highlight_jpeg(std::uint64_t slide);

}  // namespace installer::gui
