// Draws the release's artwork at build time: the header logos (dark and light
// variants, PNG, 332 × 136 RGBA: the mark and the maker's name, set in the
// Noto face the window embeds), the window icon (256 × 256 raw RGBA) and the
// seven pictures of the highlight slides (JPEG, "1.jpg" ... "9.jpg": abstract
// compositions of gradients, ribbons and soft discs, made from a fixed seed so
// every build draws the same bytes).
//
//   gui_artwork OUT_DIR NAME_FONT
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The maker's name as the logo carries it.
constexpr std::string_view kMakerName = "Quindle";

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

// A line of text set in a TrueType face.
class Face {
 public:
  bool load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.empty()) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    return offset >= 0 && stbtt_InitFont(&info_, data, offset) != 0;
  }

  // The advance of the text in font units, kerning included.
  int advance(std::string_view text) const {
    int width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int step = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&info_, text[i], &step, &bearing);
      width += step;
      if (i + 1 < text.size()) width += stbtt_GetCodepointKernAdvance(&info_, text[i], text[i + 1]);
    }
    return width;
  }
  // The height of a capital in font units.
  int cap_height() const {
    int x0, y0, x1, y1;
    return stbtt_GetCodepointBox(&info_, 'H', &x0, &y0, &x1, &y1) ? y1 : 0;
  }

  // Draws ASCII text from (x, baseline) at `scale` pixels a font unit;
  // `weight` widens every stroke by that many pixels to the right.
  template <class Blend>
  void draw(std::string_view text, float x, float baseline, float scale, int weight, Blend blend) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const float shift = x - std::floor(x);
      int w = 0, h = 0, left = 0, top = 0;
      unsigned char* bitmap =
          stbtt_GetCodepointBitmapSubpixel(&info_, scale, scale, shift, 0, text[i], &w, &h, &left, &top);
      const int ox = int(std::floor(x)) + left;
      const int oy = int(std::lround(baseline)) + top;
      for (int gy = 0; gy < h; ++gy)
        for (int gx = 0; gx < w + weight; ++gx) {
          int coverage = 0;
          for (int k = 0; k <= weight; ++k) {
            const int sx = gx - k;
            if (sx >= 0 && sx < w) coverage = std::max<int>(coverage, bitmap[gy * w + sx]);
          }
          if (coverage > 0) blend(ox + gx, oy + gy, coverage / 255.0f);
        }
      stbtt_FreeBitmap(bitmap, nullptr);
      int step = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&info_, text[i], &step, &bearing);
      x += step * scale;
      if (i + 1 < text.size()) x += stbtt_GetCodepointKernAdvance(&info_, text[i], text[i + 1]) * scale;
    }
  }

 private:
  std::vector<char> bytes_;
  stbtt_fontinfo info_{};
};

// The mark (three rising bars inside a ring) and the maker's name beside it,
// underlined in the accent colour.
void logo(Canvas& c, const Face& face, const std::uint8_t ink[4], const std::uint8_t accent[4]) {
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
  // The name fills the line from x 140 to 316, capitals at most 38 pixels
  // high, standing on the baseline at y 86 (the tail of the Q reaches below).
  constexpr float kLeft = 140, kWidth = 176, kBaseline = 86, kMaxCap = 38;
  constexpr int kWeight = 1;
  const float scale =
      std::min((kWidth - kWeight) / float(face.advance(kMakerName)), kMaxCap / float(face.cap_height()));
  const float width = face.advance(kMakerName) * scale + kWeight;
  face.draw(kMakerName, kLeft + (kWidth - width) / 2, kBaseline, scale, kWeight,
            [&](int x, int y, float coverage) { c.blend(x, y, ink, coverage); });
  c.box(140, 96, 316, 100, accent);
}

bool write_png(const std::string& path, const Canvas& c) {
  return stbi_write_png(path.c_str(), c.w, c.h, 4, c.px.data(), c.w * 4) != 0;
}

// --- the highlight pictures ---

struct Colour {
  float r, g, b;
};

Colour mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// A small deterministic generator (xorshift), so the pictures never change between builds.
struct Random {
  std::uint32_t state;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state & 0xFFFFFF) / float(0x1000000);
  }
  float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};

struct Picture {
  const char* name;
  int width, height;
  Colour from, to, accent, light;
  std::uint32_t seed;
};

// The slides' pictures at the sizes the slides were laid out for.
constexpr Picture kPictures[] = {
    {"1.jpg", 2154, 1794, {0.05f, 0.18f, 0.30f}, {0.02f, 0.45f, 0.55f}, {0.31f, 0.62f, 0.18f}, {0.85f, 0.92f, 0.95f}, 11},
    {"2.jpg", 1455, 711, {0.10f, 0.07f, 0.22f}, {0.36f, 0.18f, 0.45f}, {0.95f, 0.62f, 0.20f}, {0.98f, 0.90f, 0.80f}, 23},
    {"3.jpg", 1315, 913, {0.02f, 0.25f, 0.20f}, {0.20f, 0.55f, 0.40f}, {0.90f, 0.85f, 0.30f}, {0.92f, 0.97f, 0.90f}, 37},
    {"4.jpg", 941, 819, {0.25f, 0.08f, 0.10f}, {0.62f, 0.25f, 0.20f}, {0.20f, 0.55f, 0.75f}, {0.98f, 0.88f, 0.85f}, 41},
    {"6.jpg", 899, 545, {0.08f, 0.08f, 0.10f}, {0.30f, 0.32f, 0.36f}, {0.00f, 0.48f, 0.70f}, {0.90f, 0.92f, 0.95f}, 59},
    {"8.jpg", 2154, 1794, {0.18f, 0.12f, 0.02f}, {0.55f, 0.40f, 0.10f}, {0.10f, 0.45f, 0.60f}, {0.99f, 0.95f, 0.85f}, 67},
    {"9.jpg", 2154, 1794, {0.03f, 0.10f, 0.20f}, {0.15f, 0.30f, 0.60f}, {0.85f, 0.30f, 0.45f}, {0.92f, 0.92f, 0.99f}, 83},
};

// A diagonal gradient crossed by a few wavy ribbons, with soft discs on top.
std::vector<std::uint8_t> draw_picture(const Picture& p) {
  const int w = p.width;
  const int h = p.height;
  Random rnd{p.seed * 2654435761u + 1};
  std::vector<Colour> px(std::size_t(w) * h);
  const float angle = rnd.in(0.3f, 1.2f);
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float span = std::abs(ca) * w + std::abs(sa) * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float t = std::clamp((ca * x + sa * y) / span, 0.0f, 1.0f);
      px[std::size_t(y) * w + x] = mix(p.from, p.to, t * t * (3 - 2 * t));
    }

  struct Ribbon {
    float base, amplitude, frequency, phase, thickness, strength;
    Colour colour;
  };
  std::vector<Ribbon> ribbons;
  for (int i = 0; i < 4; ++i) {
    ribbons.push_back({rnd.in(0.2f, 0.8f) * h, rnd.in(0.05f, 0.18f) * h, rnd.in(0.6f, 2.2f), rnd.in(0, 6.283f),
                       rnd.in(0.02f, 0.08f) * h, rnd.in(0.25f, 0.55f), i % 2 == 0 ? p.accent : p.light});
  }
  std::vector<float> centre(w);
  for (const Ribbon& r : ribbons) {
    for (int x = 0; x < w; ++x) {
      centre[x] = r.base + r.amplitude * std::sin(6.283f * r.frequency * x / w + r.phase);
    }
    const int reach = int(3 * r.thickness) + 1;
    for (int x = 0; x < w; ++x) {
      const int y0 = std::max(0, int(centre[x]) - reach);
      const int y1 = std::min(h - 1, int(centre[x]) + reach);
      for (int y = y0; y <= y1; ++y) {
        float d = (y - centre[x]) / r.thickness;
        float a = r.strength * std::exp(-d * d);
        Colour& c = px[std::size_t(y) * w + x];
        c = mix(c, r.colour, a);
      }
    }
  }

  const int discs = 9;
  for (int i = 0; i < discs; ++i) {
    float cx = rnd.in(0, 1) * w, cy = rnd.in(0, 1) * h;
    float radius = rnd.in(0.04f, 0.16f) * std::min(w, h);
    float strength = rnd.in(0.25f, 0.6f);
    Colour colour = i % 3 == 0 ? p.light : p.accent;
    for (int y = std::max(0, int(cy - radius - 2)); y <= std::min(h - 1, int(cy + radius + 2)); ++y)
      for (int x = std::max(0, int(cx - radius - 2)); x <= std::min(w - 1, int(cx + radius + 2)); ++x) {
        float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / radius;
        if (d >= 1) continue;
        float a = strength * (1 - d * d) * std::clamp((1 - d) * radius / 2, 0.0f, 1.0f);
        Colour& c = px[std::size_t(y) * w + x];
        c = mix(c, colour, a);
      }
  }

  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) {
    rgb[3 * i] = std::uint8_t(std::lround(std::clamp(px[i].r, 0.0f, 1.0f) * 255));
    rgb[3 * i + 1] = std::uint8_t(std::lround(std::clamp(px[i].g, 0.0f, 1.0f) * 255));
    rgb[3 * i + 2] = std::uint8_t(std::lround(std::clamp(px[i].b, 0.0f, 1.0f) * 255));
  }
  return rgb;
}

bool write_pictures(const std::string& out) {
  for (const Picture& p : kPictures) {
    std::vector<std::uint8_t> rgb = draw_picture(p);
    std::string path = out + "/" + p.name;
    if (stbi_write_jpg(path.c_str(), p.width, p.height, 3, rgb.data(), 88) == 0) {
      std::fprintf(stderr, "gui_artwork: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gui_artwork OUT_DIR NAME_FONT\n");
    return 2;
  }
  std::string out = argv[1];
  Face face;
  if (!face.load(argv[2]) || face.advance(kMakerName) <= 0 || face.cap_height() <= 0) {
    std::fprintf(stderr, "gui_artwork: cannot read the font %s\n", argv[2]);
    return 1;
  }
  const std::uint8_t green[4] = {80, 158, 47, 255};
  const std::uint8_t light_ink[4] = {209, 211, 212, 255};
  const std::uint8_t dark_ink[4] = {27, 28, 27, 255};

  Canvas dark(332, 136);
  logo(dark, face, light_ink, green);
  Canvas light(332, 136);
  logo(light, face, dark_ink, green);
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
  return write_pictures(out) ? 0 : 1;
}
