/*
 * Draws the plug-in page's controls from the region's layout and painter calls: the licence region
 * cards, the product list with its heading, and the note for when no product is found.
 * product_card_lines turns a product into coloured text lines. product_cards then draws each
 * product either as a card that can be chosen or, when programs of it are running, as a dark block
 * that cannot. Each drawn piece is also reported to the region's widget record with its kind,
 * text, rectangle and state.
 */
#include "gui/plugin_controls.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/custom_button.hpp"
#include "gui/message_texts.hpp"
#include "gui/toolkit.hpp"

namespace installer::gui {

namespace {

// Padding from the card's left and top edges to its first text.
constexpr float kCardPaddingX = 4;
constexpr float kCardPaddingTop = 4.7f;
constexpr float kCardRounding = 13;
constexpr Rgba kCardTitle{255, 255, 255, 255};

// Card lines are drawn at the small size in the line's own colour.
RichText card_text(const CardLine& line) { return RichText(line.text).sized(kSmallSize).coloured(line.colour); }

// The lines' size: the widest line by the sum of the line heights.
Vec2 lines_size(const Region& region, std::span<const CardLine> lines) {
  // Example: a name line measuring 14 with line_height 23.6 counts 23.6, and a location line
  // measuring 14 with line_height 0 counts 14, giving 37.6 in all. The width is that of the widest
  // line alone.
  Vec2 size;
  for (const CardLine& line : lines) {
    const Vec2 s = region.measure(card_text(line));
    size.x = std::max(size.x, s.x);
    size.y += std::max(s.y, line.line_height);
  }
  return size;
}

// Draws the lines from `at` down, each recorded as a text of its own colour.
void draw_lines(Region& region, Vec2 at, std::span<const CardLine> lines) {
  Painter painter = region.painter();
  for (const CardLine& line : lines) {
    const RichText text = card_text(line);
    const Vec2 s = region.measure(text);
    const float height = std::max(s.y, line.line_height);
    // A taller line keeps its text in the middle.
    painter.text({at.x, at.y + (height - s.y) / 2}, text, line.colour);
    // Each line is also recorded on its own with its full line height, so it can be found by its
    // text.
    WidgetRecord record;
    record.kind = "text";
    record.text = line.text;
    record.rect = {at.x, at.y, at.x + s.x, at.y + height};
    record.text_colour = line.colour;
    record.size = kSmallSize;
    record.role = "label";
    region.record(std::move(record));
    at.y += height;
  }
}

// Joins the line texts with newlines, with none before the first or after the last.
std::string joined(std::span<const CardLine> lines) {
  std::string text;
  for (const CardLine& line : lines) {
    if (!text.empty()) text += "\n";
    text += line.text;
  }
  return text;
}

// A product with running programs: its lines on a dark block as wide as the
// region; clicks on it do nothing.
void busy_product_block(Region& region, std::span<const CardLine> lines) {
  const Vec2 text = lines_size(region, lines);
  // At least as wide as the region, and wider only when the text and its padding need more. The
  // height adds the top padding above and below the text, 9.4 points in all.
  const Vec2 size{std::max(region.available_size().x, text.x + 2 * kCardPaddingX),
                  text.y + 2 * kCardPaddingTop};
  // It still senses clicks under its own id, but only the record reads the response, and that
  // record marks the block disabled.
  const Response response = region.allocate(size, Sense::Click, "busy_product");
  region.painter().rect_filled(response.rect, kCardRounding, kBusyProductFill);
  WidgetRecord record;
  record.kind = "product_block";
  record.text = joined(lines);
  record.rect = response.rect;
  record.hovered = response.hovered;
  record.clicked = response.clicked;
  record.fill = kBusyProductFill;
  record.role = "button";
  record.enabled = false;
  region.record(std::move(record));
  draw_lines(region, {response.rect.x0 + kCardPaddingX, response.rect.y0 + kCardPaddingTop}, lines);
}

// A choosable product: the name as the title, its lines below in their own
// colours, the frame filled as the two-line cards of the other pages are.
// Flips `selected` on a click and reports it.
Response product_card(Region& region, const std::string& name, std::span<const CardLine> lines, bool& selected) {
  const RichText title = RichText(name).sized(kButtonTextSize);
  const Vec2 title_size = region.measure(title);
  const Vec2 text = lines_size(region, lines);
  const Vec2 size{std::max(region.available_size().x, 2 * kMarginX + std::max(title_size.x, text.x)),
                  title_size.y + text.y + kMarginY + 9.4f};
  Response response = region.allocate(size, Sense::Click, "product_card");
  // A click flips the caller's flag; product_cards reads the flipped value to set or clear the
  // choice.
  if (response.clicked) {
    selected = !selected;
    response.changed = true;
  }
  const Visuals& visuals = region.toolkit().visuals();
  // Dragged comes first, then hovered, then the idle look.
  const WidgetVisuals& state =
      response.dragged ? visuals.active : (response.hovered ? visuals.hovered : visuals.inactive);
  // A chosen card uses the weak fill of its state, and an unchosen one the full fill.
  const Rgba fill = selected ? state.weak_bg_fill : state.bg_fill;
  Painter painter = region.painter();
  // A negative shrink grows the frame by the state's expansion.
  const Rect frame = response.rect.shrink(-state.expansion);
  painter.rect_filled(frame, kCardRounding, fill);
  painter.rect_stroke(frame, kCardRounding, state.bg_stroke);
  // The title is drawn in white at the padding; the lines follow below it after the title's height
  // and kMarginY.
  painter.text({response.rect.x0 + kCardPaddingX, response.rect.y0 + kCardPaddingTop}, title, kCardTitle);
  WidgetRecord record;
  record.kind = "two_line_card_button";
  record.text = name;
  record.rect = response.rect;
  record.hovered = response.hovered;
  record.clicked = response.clicked;
  record.selected = selected;
  record.fill = fill;
  record.role = "checkbox";
  region.record(std::move(record));
  draw_lines(region,
             {response.rect.x0 + kCardPaddingX, response.rect.y0 + kCardPaddingTop + title_size.y + kMarginY},
             lines);
  return response;
}

// The toolkit's emphasised label style.
RichText strong_text(Region& region, std::string text) {
  // Coloured as the text of active widgets.
  return RichText(std::move(text)).coloured(region.toolkit().visuals().active.fg_stroke.colour);
}

}  // namespace

// Formats the outdated text, a dash, the installed-version text, and then display_version() and
// patch() joined by a dot.
std::optional<std::string> plugin_status_line(const Installable& product, Language language) {
  switch (product.plugin_status()) {
    case PluginStatus::Outdated:
      // Message 70 ends with its own colon.
      return fmt::format("{} - {} {}.{}", text_of(kOutdatedMessage, language),
                         text_of(kInstalledVersionMessage, language), product.display_version(), product.patch());
    case PluginStatus::Installed: return text_of(kPluginInstalledMessage, language);
    // A missing plug-in, or any other status, gets no status line.
    default: return std::nullopt;
  }
}

// The lines come in this order: the name (busy products only, at the taller name line height), the
// install directory, the status line if there is one, and then, for a busy product, the close
// prompt and one bulleted line per process. A busy product with two processes and an outdated
// plug-in gets six lines.
std::vector<CardLine> product_card_lines(const Installable& product, Language language, Rgba warning, Rgba error) {
  std::vector<CardLine> lines;
  const bool busy = !product.running_processes.empty();
  if (busy) lines.push_back({product.name, kBusyProductText, kCardNameLineHeight});
  // When the product is busy, the directory line is dimmed to the same grey as the name.
  lines.push_back({product.install_location, busy ? kBusyProductText : kProductLocationText});
  if (auto status = plugin_status_line(product, language)) lines.push_back({std::move(*status), warning});
  if (busy) {
    lines.push_back({text_of(kCloseProcessesMessage, language), error});
    // Each process name is bulleted and indented by one space.
    for (const std::string& name : product.running_processes) lines.push_back({" " + bullet(name), error});
  }
  return lines;
}

void region_list(Region& region, std::span<const EulaEntry> rows, Language language, std::size_t& chosen,
                 float card_width, float spacing) {
  region.label(strong_text(region, text_of(kRegionPromptMessage, language)));
  region.add_space(5);
  // `chosen` changes only on a click and is never reset here, so a value past the last row means
  // none chosen until a card is clicked.
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const EulaEntry& row = rows[index];
    // A local copy: the card may flip it, but only a click sets `chosen`, so clicking the chosen
    // card keeps it chosen.
    bool selected = chosen == index;
    // The index as id keeps cards with the same title apart.
    region.push_id(std::to_string(index));
    const Response card = two_line_card_button(region, text_of(row.title, language),
                                               RichText(text_of(row.description, language)).sized(kSmallSize),
                                               selected, {card_width, 0});
    region.pop_id();
    if (card.clicked) chosen = index;
    // The spacing is rounded to 1/32 point: 2.5 gives 80/32 = 2.5, and 2.51 gives round(80.32) =
    // 80, which is also 2.5.
    region.add_space(std::round(spacing * 32) / 32);
  }
}

void region_list_frame(Region& region, std::span<const EulaEntry> rows, Language language, std::size_t& chosen,
                       float card_width, float spacing) {
  region.nested(Layout::top_down(Align::Min),
                [&](Region& column) { region_list(column, rows, language, chosen, card_width, spacing); });
}

void product_list_heading(Region& region, Language language) {
  region.label(RichText(text_of(kProductListHeadingMessage, language)));
  region.add_space(kProductHeadingSpace);
}

void product_cards(Region& region, std::optional<Installable>& selected, std::span<const Installable> installables,
                   Language language) {
  const Visuals& visuals = region.toolkit().visuals();
  for (std::size_t index = 0; index < installables.size(); ++index) {
    const Installable& product = installables[index];
    const std::vector<CardLine> lines = product_card_lines(product, language, visuals.warn_fg, visuals.error_fg);
    // The stored copy is compared with the entry using Installable's ==.
    bool chosen = selected.has_value() && *selected == product;
    // The space goes before each card, so there is space above the first one too.
    region.add_space(kProductCardSpace);
    region.push_id(std::to_string(index));
    // A busy product is drawn as a block and never changes the choice.
    if (!product.running_processes.empty()) {
      busy_product_block(region, lines);
    } else if (product_card(region, product.name, lines, chosen).clicked) {
      // After the click `chosen` holds the flipped state: true stores a fresh copy of this entry
      // and false clears the choice. A click on another card replaces the copy, so at most one
      // product is chosen.
      if (chosen) {
        selected = clone_installable(product);
      } else {
        selected.reset();
      }
    }
    region.pop_id();
  }
}

void product_card_area(Region& region, std::optional<Installable>& selected,
                       std::span<const Installable> installables, Language language) {
  // The region is fixed at kProductCardAreaHeight. The scroll area inside it shrinks to the cards'
  // height, up to the same bound, and hides its bar.
  region.fixed_height(kProductCardAreaHeight, Layout::top_down(Align::Min), [&](Region& area) {
    area.scroll_area("product_cards", kProductCardAreaHeight, true,
                     [&](Region& inner) { product_cards(inner, selected, installables, language); });
  });
}

void no_product_note(Region& region, Language language) {
  const Rgba warning = region.toolkit().visuals().warn_fg;
  // kNoProductSpace pushes the two warning lines down the page.
  region.add_space(kNoProductSpace);
  region.label(RichText(text_of(kNoProductMessage, language)).coloured(warning));
  region.label(RichText(text_of(kInstallOneOfMessage, language)).coloured(warning));
}

}  // namespace installer::gui
