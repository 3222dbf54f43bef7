// The controls of the plug-in page: the licence region list, the product
// list's heading, its card area with one card per installed product (a
// product whose executables are held by running programs shows them on a dark
// block that cannot be chosen) and the note shown when no product is
// installed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config.hpp"
#include "gui/region.hpp"
#include "installable.hpp"
#include "messages.hpp"
#include "product.hpp"

namespace installer::gui {

inline constexpr MessageId kRegionPromptMessage = 75;
inline constexpr MessageId kProductListHeadingMessage = 39;
inline constexpr MessageId kNoProductMessage = 49;
inline constexpr MessageId kInstallOneOfMessage = 108;
inline constexpr MessageId kOutdatedMessage = 64;
inline constexpr MessageId kInstalledVersionMessage = 70;
inline constexpr MessageId kPluginInstalledMessage = 88;
inline constexpr MessageId kCloseProcessesMessage = 105;

inline constexpr float kRegionCardSpacing = 2.5f;
inline constexpr float kRegionListMinHeight = 375;
inline constexpr float kProductCardAreaHeight = 350;
inline constexpr float kProductCardSpace = 5;
inline constexpr float kProductHeadingSpace = 5;
inline constexpr float kNoProductSpace = 150;
inline constexpr float kCardNameLineHeight = 23.6f;
inline constexpr Rgba kBusyProductFill{57, 57, 58, 255};
inline constexpr Rgba kBusyProductText{133, 133, 133, 255};
inline constexpr Rgba kProductLocationText{160, 160, 160, 255};

// One line of a product card's text, in its own colour; `line_height` 0 is
// the text's own height.
struct CardLine {
  std::string text;
  Rgba colour;
  float line_height = 0;
  friend bool operator==(const CardLine&, const CardLine&) = default;
};

// The lines a product's card shows below its title (the name first when the
// product has running processes, as its block has no title): the directory,
// the plug-in's state and the programs to close. `warning` and `error` are
// the page's warning and error text colours.
std::vector<CardLine> product_card_lines(const Installable& product, Language language, Rgba warning, Rgba error);

// "Outdated - Installed version: 2024.1.3" for an outdated plug-in, message 88
// for an installed one, nothing for a missing one.
std::optional<std::string> plugin_status_line(const Installable& product, Language language);

// The region step's content: the prompt and one card per licence region;
// `region` becomes the index of a clicked card (any value past the last row
// means none chosen).
void region_list(Region& region, std::span<const EulaEntry> rows, Language language, std::size_t& chosen,
                 float card_width, float spacing);
// `region_list` in a child region laid out top to bottom.
void region_list_frame(Region& region, std::span<const EulaEntry> rows, Language language, std::size_t& chosen,
                       float card_width, float spacing);

void product_list_heading(Region& region, Language language);

// The cards of all products in a scroll area of a region 350 points high.
void product_card_area(Region& region, std::optional<Installable>& selected,
                       std::span<const Installable> installables, Language language);
// One card per product; a click on a free card chooses it (or clears the
// choice when it was the chosen one).
void product_cards(Region& region, std::optional<Installable>& selected, std::span<const Installable> installables,
                   Language language);

void no_product_note(Region& region, Language language);

}  // namespace installer::gui
