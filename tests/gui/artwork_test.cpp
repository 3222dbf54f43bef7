// The header logos as drawn at build time: their size, and the maker's name
// beside the mark in letters (strokes with counters), not in solid blocks.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gui/artwork.hpp"

namespace installer::gui {
namespace {

// The name's part of the logo: right of the mark's ring, above the accent line.
constexpr int kNameLeft = 130;
constexpr int kNameBottom = 94;

struct Mask {
  int w = 0;
  int h = 0;
  std::vector<bool> ink;
  bool at(int x, int y) const { return ink[std::size_t(y) * w + x]; }
};

// The opaque pixels of the name's part of a decoded logo.
Mask name_ink(std::span<const std::uint8_t> png) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &channels, 4), stbi_image_free);
  Mask mask;
  if (!pixels) return mask;
  EXPECT_EQ(w, 332);
  EXPECT_EQ(h, 136);
  mask.w = w - kNameLeft;
  mask.h = kNameBottom;
  mask.ink.resize(std::size_t(mask.w) * mask.h);
  for (int y = 0; y < mask.h; ++y)
    for (int x = 0; x < mask.w; ++x) mask.ink[std::size_t(y) * mask.w + x] = pixels.get()[(std::size_t(y) * w + x + kNameLeft) * 4 + 3] > 127;
  return mask;
}

struct Regions {
  int strokes = 0;   // connected groups of ink
  int counters = 0;  // groups of background closed in by ink
};

// Counts the 4-connected regions of ink, and those of background that do not
// reach the edge of the area.
Regions regions(const Mask& m) {
  Regions out;
  std::vector<bool> seen(m.ink.size(), false);
  std::vector<std::pair<int, int>> stack;
  for (int sy = 0; sy < m.h; ++sy)
    for (int sx = 0; sx < m.w; ++sx) {
      if (seen[std::size_t(sy) * m.w + sx]) continue;
      const bool ink = m.at(sx, sy);
      bool touches_edge = false;
      stack.assign(1, {sx, sy});
      seen[std::size_t(sy) * m.w + sx] = true;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x == 0 || y == 0 || x == m.w - 1 || y == m.h - 1) touches_edge = true;
        const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& n : next) {
          if (n[0] < 0 || n[1] < 0 || n[0] >= m.w || n[1] >= m.h) continue;
          const std::size_t i = std::size_t(n[1]) * m.w + n[0];
          if (seen[i] || m.ink[i] != ink) continue;
          seen[i] = true;
          stack.push_back({n[0], n[1]});
        }
      }
      if (ink) ++out.strokes;
      else if (!touches_edge) ++out.counters;
    }
  return out;
}

TEST(Artwork, BothLogosSpellTheNameInLetters) {
  for (auto png : {logo_dark_png(), logo_light_png()}) {
    const Mask mask = name_ink(png);
    ASSERT_FALSE(mask.ink.empty()) << "the logo decodes";
    const Regions r = regions(mask);
    // "Quindle": seven letters, the i with its dot; "Q", "d" and "e" close counters.
    EXPECT_GE(r.strokes, 6);
    EXPECT_LE(r.strokes, 10);
    EXPECT_GE(r.counters, 2);
  }
}

}  // namespace
}  // namespace installer::gui
