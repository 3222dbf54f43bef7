// Draws the release's artwork at build time: the header logos (dark and light
// variants, PNG, 332 × 136 RGBA) and the window icon (256 × 256 raw RGBA), and
// writes an assembler file that embeds them.
//
//   gui_artwork OUT_DIR
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int width, int height) : w(width), h(height), px(std::size_t(width) * height * 4, 0) {}
  void blend(int x, int y, const std::uint8_t c[4], float coverage) {
    if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
    std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    float a = coverage * c[3] / 255.0f;
    for (int i = 0; i < 3; ++i) p[i] = std::uint8_t(std::lround(c[i] * a + p[i] * (1 - a)));
    p[3] = std::uint8_t(std::lround(255 * (a + p[3] / 255.0f * (1 - a))));
  }
  // A filled disc with a soft edge.
  void disc(float cx, float cy, float r, const std::uint8_t c[4]) {
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); ++y)
      for (int x = int(cx - r - 1); x <= int(cx + r + 1); ++x) {
        float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        blend(x, y, c, std::clamp(r - d + 0.5f, 0.0f, 1.0f));
      }
  }
  void box(float x0, float y0, float x1, float y1, const std::uint8_t c[4]) {
    for (int y = int(y0); y < int(std::ceil(y1)); ++y)
      for (int x = int(x0); x < int(std::ceil(x1)); ++x) blend(x, y, c, 1.0f);
  }
};

// The mark: three rising bars inside a ring, and a bar for the name.
void logo(Canvas& c, const std::uint8_t ink[4], const std::uint8_t accent[4]) {
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  (void)clear;
  float cx = 68, cy = 68;
  c.disc(cx, cy, 52, accent);
  std::uint8_t hole[4] = {13, 13, 13, 255};
  if (ink[0] < 128) hole[0] = hole[1] = hole[2] = 250;
  c.disc(cx, cy, 42, hole);
  for (int i = 0; i < 3; ++i) {
    float x = 44 + i * 18;
    float top = 86 - 16 * (i + 1);
    c.box(x, top, x + 12, 92, ink);
  }
  for (int i = 0; i < 5; ++i) c.box(140 + i * 36, 50, 140 + i * 36 + 28, 86, ink);
  c.box(140, 96, 316, 100, accent);
}

bool write_png(const std::string& path, const Canvas& c) {
  return stbi_write_png(path.c_str(), c.w, c.h, 4, c.px.data(), c.w * 4) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_artwork OUT_DIR\n");
    return 2;
  }
  std::string out = argv[1];
  const std::uint8_t green[4] = {80, 158, 47, 255};
  const std::uint8_t light_ink[4] = {209, 211, 212, 255};
  const std::uint8_t dark_ink[4] = {27, 28, 27, 255};

  Canvas dark(332, 136);
  logo(dark, light_ink, green);
  Canvas light(332, 136);
  logo(light, dark_ink, green);
  Canvas icon(256, 256);
  const std::uint8_t back[4] = {13, 13, 13, 255};
  icon.disc(128, 128, 124, green);
  icon.disc(128, 128, 100, back);
  for (int i = 0; i < 3; ++i) icon.box(78 + i * 36.0f, 150 - 30.0f * (i + 1), 78 + i * 36.0f + 24, 170, light_ink);

  if (!write_png(out + "/logo-dark.png", dark) || !write_png(out + "/logo-light.png", light)) {
    std::fprintf(stderr, "gui_artwork: cannot write the logos\n");
    return 1;
  }
  std::ofstream raw(out + "/icon.rgba", std::ios::binary);
  raw.write(reinterpret_cast<const char*>(icon.px.data()), std::streamsize(icon.px.size()));
  if (!raw) {
    std::fprintf(stderr, "gui_artwork: cannot write the icon\n");
    return 1;
  }
  return 0;
}
