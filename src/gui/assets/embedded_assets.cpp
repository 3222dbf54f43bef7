// The embedded fonts and artwork (the bytes come from assets.S, generated at
// build time from the font packages and the artwork tool).
#include <cstddef>

#include "gui/artwork.hpp"
#include "gui/fonts.hpp"

// Each asset is the byte range between two linker symbols: the span starts at begin and stops
// before end, so its size is end minus begin.
#define INSTALLER_ASSET(name)                                              \
  extern "C" const std::uint8_t installer_asset_##name##_begin[];          \
  extern "C" const std::uint8_t installer_asset_##name##_end[];            \
  static std::span<const std::uint8_t> asset_##name() {                    \
    return {installer_asset_##name##_begin, installer_asset_##name##_end}; \
  }

INSTALLER_ASSET(noto_sans)
INSTALLER_ASSET(symbola)
INSTALLER_ASSET(noto_cjk)
INSTALLER_ASSET(logo_dark)
INSTALLER_ASSET(logo_light)
INSTALLER_ASSET(icon)
INSTALLER_ASSET(highlight_1)
INSTALLER_ASSET(highlight_2)
INSTALLER_ASSET(highlight_3)
INSTALLER_ASSET(highlight_4)
INSTALLER_ASSET(highlight_6)
INSTALLER_ASSET(highlight_8)
INSTALLER_ASSET(highlight_9)

namespace installer::gui {

// The faces of the CJK collection: Japanese, Korean, Simplified and Traditional Chinese.
FontBlob font_blob(FontName font) {
  // The second field is the face index inside the file. JP, KR, SC and TC share one collection at
  // indices 0 to 3, and single-face files use 0.
  switch (font) {
    case FontName::NotoSans: return {asset_noto_sans(), 0};
    case FontName::NotoEmoji: return {asset_symbola(), 0};
    case FontName::NotoSansJP: return {asset_noto_cjk(), 0};
    case FontName::NotoSansKR: return {asset_noto_cjk(), 1};
    case FontName::NotoSansSC: return {asset_noto_cjk(), 2};
    case FontName::NotoSansTC: return {asset_noto_cjk(), 3};
  }
  // Reached only by a value outside the listed enumerators, which falls back to the sans face.
  return {asset_noto_sans(), 0};
}

std::span<const std::uint8_t> logo_dark_png() { return asset_logo_dark(); }
std::span<const std::uint8_t> logo_light_png() { return asset_logo_light(); }
std::span<const std::uint8_t> window_icon_rgba() { return asset_icon(); }

// Slides without artwork get an empty span, which callers can test with empty().
std::span<const std::uint8_t> highlight_jpeg(std::uint64_t slide) {
  switch (slide) {
    case 1: return asset_highlight_1();
    case 2: return asset_highlight_2();
    case 3: return asset_highlight_3();
    case 4: return asset_highlight_4();
    case 6: return asset_highlight_6();
    case 8: return asset_highlight_8();
    case 9: return asset_highlight_9();
    default: return {};
  }
}

}  // namespace installer::gui
