/*
 * Exercises the layout region through a headless harness: probe_page turns a test lambda into a
 * page view, each h.frame() draws it once, and the test then reads what the lambda recorded
 * through h.page<Probe>().body. Before each call the view clears rects, so after a frame they hold
 * only that frame's allocations. values is never cleared and gains one entry per frame. The
 * coordinates checked below follow an item spacing of 8 along rows and 3 along columns.
 */
#include <gtest/gtest.h>

#include "gui_harness.hpp"

namespace installer::gui {
namespace {

using testing::Harness;

// Test-page body: rects collects allocated rectangles, values collects one animation sample per
// frame across all frames, and key holds the latest key_pressed answer.
struct Probe {
  std::function<void(Region&)> draw;
  std::vector<Rect> rects;
  std::vector<float> values;
  bool key = false;
};

// The draw lambda is moved into the view, so it lives as long as the page. Each call clears
// p.rects before running it and returns an empty ViewSlot.
Page<Probe> probe_page(std::function<void(Probe&, Region&)> draw) {
  Page<Probe> page;
  page.current_view = make_view<Probe>([draw = std::move(draw)](Probe& p, PageHead&, Region& region) {
    p.rects.clear();
    draw(p, region);
    return ViewSlot<Probe>{};
  });
  return page;
}

// Content area of the 800 × 510 window: x 11..789, y 1 + 72 + 10 = 83 .. 499.
TEST(Region, RowsAndColumnsPlaceEachItemFromTheirStartEdge) {
  Harness h;
  h.open(probe_page([](Probe& p, Region& region) {
    // Right to left with Align::Max: the first 50×20 item takes the right end, x 250..300, and
    // sits on the bottom, y 180..200. The next ends 8 (spacing) + 10 (add_space) to its left, at x
    // 232.
    region.on_rect({100, 100, 300, 200}, Layout::right_to_left(Align::Max), [&](Region& row) {
      p.rects.push_back(row.allocate({50, 20}, Sense::Hover).rect);
      row.add_space(10);
      p.rects.push_back(row.allocate({30, 10}, Sense::Hover).rect);
    });
    // Bottom up and centred: in the 200-wide rect the 50-wide item lands at x 175..225. Items
    // stack upward 3 apart, so the 10-high second one ends at y 180 − 3 = 177.
    region.on_rect({100, 100, 300, 200}, Layout::bottom_up(Align::Centre), [&](Region& col) {
      p.rects.push_back(col.allocate({50, 20}, Sense::Hover).rect);
      p.rects.push_back(col.allocate({30, 10}, Sense::Hover).rect);
    });
    // Left to right and centred: the 50×20 item is centred in the 100-high rect, y 140..160. The
    // nested top-down region starts 8 to its right, at x 158, and its items start at the top, y
    // 100, not centred.
    region.on_rect({100, 100, 300, 200}, Layout::left_to_right(Align::Centre), [&](Region& row) {
      p.rects.push_back(row.allocate({50, 20}, Sense::Hover).rect);
      row.nested(Layout::top_down(), [&](Region& inner) {
        p.rects.push_back(inner.allocate({10, 10}, Sense::Hover).rect);
        p.rects.push_back(inner.allocate({10, 10}, Sense::Hover).rect);
      });
      p.rects.push_back(row.allocate({5, 5}, Sense::Hover).rect);
    });
  }));
  h.frame();
  const auto& r = h.page<Probe>().body.rects;
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], (Rect{250, 180, 300, 200}));
  EXPECT_EQ(r[1], (Rect{250 - 8 - 10 - 30, 190, 250 - 18, 200})) << "item spacing 8 plus the added space";
  EXPECT_EQ(r[2], (Rect{175, 180, 225, 200}));
  EXPECT_EQ(r[3], (Rect{185, 180 - 3 - 10, 215, 177}));
  EXPECT_EQ(r[4], (Rect{100, 140, 150, 160}));
  EXPECT_EQ(r[5], (Rect{158, 100, 168, 110})) << "a nested column covers the remaining space";
  EXPECT_EQ(r[6], (Rect{158, 113, 168, 123}));
  EXPECT_EQ(r[7].x0, 168 + 8) << "the row goes on after what the nested region used";
}

TEST(Region, KeysAndAnimatedBooleans) {
  Harness h;
  h.open(probe_page([](Probe& p, Region& region) {
    // The target is false while values has 0 or 1 entries and true from the third frame on. v[0]
    // is therefore the resting value, and v[3] is the second sample of the rise.
    p.key = region.key_pressed(platform::Key::Enter);
    p.values.push_back(region.animate_bool("switch", p.values.size() >= 2));
  }));
  h.frame();
  EXPECT_FALSE(h.page<Probe>().body.key);
  platform::HeadlessInput in;
  in.keys_pressed = {platform::Key::Enter};
  h.frame(in);
  EXPECT_TRUE(h.page<Probe>().body.key);
  for (int i = 0; i < 8; ++i) h.frame();
  const auto& v = h.page<Probe>().body.values;
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_GT(v[3], 0.0f);
  EXPECT_LT(v[3], 1.0f) << "moves over the animation time";
  EXPECT_EQ(v.back(), 1.0f);
}

TEST(Region, ScrollAreaIsAtMostItsMaximumHigh) {
  Harness h;
  h.open(probe_page([](Probe& p, Region& region) {
    // Twenty labels overflow the 100-point maximum, so the area is capped and the next allocation
    // starts 100 + 3 below the first row's top.
    region.scroll_area("list", 100, true, [&](Region& inner) {
      for (int i = 0; i < 20; ++i) inner.label("row " + std::to_string(i));
    });
    p.rects.push_back(region.allocate({10, 10}, Sense::Hover).rect);
  }));
  h.frame();
  h.frame();
  const WidgetRecord* first = h.find("row 0");
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(h.page<Probe>().body.rects[0].y0, first->rect.y0 + 100 + 3, 0.5);
}

TEST(Region, CharactersAboveTheBasicPlaneShowAsTheReplacementCharacter) {
  Harness h;
  h.open(probe_page([](Probe&, Region& region) { region.label("a\U0001F600b"); }));
  h.frame();
  h.frame();
  // U+FFFD must have a drawing font, and the font-change count stays at 1: the emoji outside the
  // basic plane causes no further change.
  EXPECT_TRUE(h.shell().toolkit().fonts().drawing_font("", 0xFFFD).has_value());
  EXPECT_EQ(h.window().commands().fonts_changed, 1) << "no rebuild for a character the fonts cannot have";
}

// A fixed height is the region's minimum and maximum: the parent moves on by
// it whatever the body draws; the message region is half the remaining height,
// its content at its bottom, centred.
TEST(Region, FixedHeightAndTheMessageRegion) {
  Harness h;
  h.open(probe_page([](Probe& p, Region& region) {
    region.on_rect({100, 100, 300, 400}, Layout::top_down(), [&](Region& col) {
      col.fixed_height(50, Layout::top_down(), [&](Region& fixed) {
        for (int i = 0; i < 10; ++i) fixed.allocate({10, 10}, Sense::Hover);
      });
      // The fixed body's ten items need 10×10 + 9×3 = 127 points, yet the column moves on by 50
      // only: 100 + 50 + 3 = 153.
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
      col.fixed_height(50, Layout::top_down(), [](Region&) {});
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
      // The region starts at 219 + 10 + 3 = 232. Since 400 − 232 = 168, it is 84 high, and its
      // 40×10 item sits at y 306..316, centred at x 180..220.
      col.message_region([&](Region& message) { p.rects.push_back(message.allocate({40, 10}, Sense::Hover).rect); });
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
    });
  }));
  h.frame();
  const auto& r = h.page<Probe>().body.rects;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].y0, 100 + 50 + 3) << "a body taller than the height does not push on";
  EXPECT_EQ(r[1].y0, 153 + 10 + 3 + 50 + 3) << "an empty body still takes the height";
  // 400 - 232 = 168 left: the message region is 84 high, its item at its bottom, centred.
  EXPECT_EQ(r[2], (Rect{180, 232 + 84 - 10, 220, 232 + 84}));
  EXPECT_EQ(r[3].y0, 232 + 84 + 3);
}

// A scroll area shrinks to its content, and it scrolls in at least 64 points
// even where less space is left.
TEST(Region, ScrollAreaShrinksToItsContentAndScrollsInAtLeast64Points) {
  Harness h;
  h.open(probe_page([](Probe& p, Region& region) {
    region.on_rect({100, 100, 300, 400}, Layout::top_down(), [&](Region& col) {
      col.scroll_area("small", 1000, true, [](Region& inner) { inner.allocate({10, 20}, Sense::Hover); });
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
    });
    region.on_rect({100, 100, 300, 140}, Layout::top_down(), [&](Region& col) {
      // The rect leaves 40 points, yet the area takes 64, so the next item lands at 100 + 64 + 3 =
      // 167, below the rect's bottom.
      col.scroll_area("large", 1000, true, [](Region& inner) { inner.allocate({10, 500}, Sense::Hover); });
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
    });
  }));
  h.frame();
  h.frame();
  const auto& r = h.page<Probe>().body.rects;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].y0, 100 + 20 + 3);
  EXPECT_EQ(r[1].y0, 100 + 64 + 3) << "40 points were left";
}

// A pointer that comes from one link straight onto another and presses there
// in the same frame clicks the second.
TEST(Region, ALinkTakesAClickInTheFrameThePointerArrivesFromAnotherLink) {
  Harness h;
  int clicks[2] = {0, 0};
  h.open(probe_page([&](Probe&, Region& region) {
    if (region.link(RichText("first")).clicked) ++clicks[0];
    if (region.link(RichText("second")).clicked) ++clicks[1];
  }));
  h.frame();
  const Vec2 first = h.find("first")->rect.centre();
  const Vec2 second = h.find("second")->rect.centre();
  h.hover(first);
  h.hover(first);
  platform::HeadlessInput down;
  down.pointer_x = second.x;
  down.pointer_y = second.y;
  down.primary_down = true;
  // In a single frame the pointer moves from the first link onto the second and presses there. The
  // release in the next frame completes a click on the second link only.
  h.frame(down);
  platform::HeadlessInput up;
  up.pointer_x = second.x;
  up.pointer_y = second.y;
  h.frame(up);
  EXPECT_EQ(clicks[0], 0);
  EXPECT_EQ(clicks[1], 1);
  const WidgetRecord* link = h.find("second");
  EXPECT_EQ(link->kind, "link");
  EXPECT_EQ(link->role, "link");
}

}  // namespace
}  // namespace installer::gui
