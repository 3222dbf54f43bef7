/*
 * Tests the installer's custom widgets by drawing one page through the test harness and reading
 * back what the recorder captured. `widget_page` draws every widget in one column over a `Bound`
 * state, and measures each text just before its widget so that the size checks compare against the
 * widgets' own measurements. The tests find recorded widgets by kind and text, click their centres
 * and check the counters and values in `Bound`. `busy_segment` and the text builders are called
 * directly, without a page.
 */
#include <gtest/gtest.h>

#include "gui/custom_button.hpp"
#include "gui/progress_widget.hpp"
#include "gui_harness.hpp"

namespace installer::gui {
namespace {

using testing::Harness;

// Page state kept across frames: the values the widgets toggle, how many times each widget
// reported a change, and the text sizes measured during the last frame.
struct Bound {
  bool toggle = false;
  bool check = false;
  bool card = false;
  int toggle_changes = 0;
  int check_changes = 0;
  int card_changes = 0;
  Vec2 caption;    // sizes of the texts, as the widgets measure them
  Vec2 check_text;
  Vec2 card_first;
  Vec2 card_second;
};

Page<Bound> widget_page() {
  Page<Bound> page;
  page.current_view = make_view<Bound>([](Bound& b, PageHead&, Region& region) {
    region.nested(Layout::top_down(), [&](Region& col) {
      // The caption is measured with the column's width less 4, the same limit the toggle's label
      // gets.
      b.caption = col.measure(RichText("Start with the system"), col.available_size().x - 4);
      if (toggle_switch(col, "Start with the system", b.toggle).changed) ++b.toggle_changes;
      b.check_text = col.measure(RichText("EN - English").sized(kButtonTextSize));
      if (check_button(col, "EN - English", b.check, {100, 10}, false, true).changed) ++b.check_changes;
      // These two buttons share `b.check` and their results are ignored; they exist only so the
      // left-margin test has a very wide and a very narrow button.
      check_button(col, "wide", b.check, {300, 10}, true, false);
      check_button(col, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", b.check, {10, 10}, true, false);
      b.card_first = col.measure(RichText("Europe").sized(kButtonTextSize));
      b.card_second = col.measure(RichText("Second line").sized(kButtonTextSize));
      if (two_line_card_button(col, "Europe", RichText("Second line"), b.card, {50, 20}).changed) ++b.card_changes;
      slide_dot(col, true);
      busy_progress_bar(col);
    });
    return ViewSlot<Bound>{};
  });
  return page;
}

// Returns the first recorded widget matching kind and text; with no match it records a test
// failure and returns a static empty record, so callers can still read its fields.
const WidgetRecord& widget(Harness& h, std::string_view kind, std::string_view text) {
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == kind && w.text == text) return w;
  }
  ADD_FAILURE() << "no " << kind << " " << text;
  static WidgetRecord none;
  return none;
}

TEST(CustomWidgets, SizesFollowTheirFormulas) {
  Harness h;
  h.open(widget_page());
  h.frame();
  const Bound& b = h.page<Bound>().body;
  const WidgetRecord& toggle = widget(h, "toggle_switch", "Start with the system");
  EXPECT_FLOAT_EQ(toggle.rect.width(), b.caption.x + 40);
  EXPECT_FLOAT_EQ(toggle.rect.height(), b.caption.y + 14);
  const WidgetRecord& check = widget(h, "check_button", "EN - English");
  // The width is at least the requested 100: a text 60 wide gives 16 + 4 + 15 + 60 = 95, so the
  // button is 100 wide.
  EXPECT_FLOAT_EQ(check.rect.width(), std::max(100.0f, 16 + 4 + 15 + b.check_text.x));
  EXPECT_FLOAT_EQ(check.rect.height(), std::max(15.0f, b.check_text.y) + 18.8f);
  const WidgetRecord& wide = widget(h, "check_button", "wide");
  EXPECT_FLOAT_EQ(wide.rect.width(), 300);
  const WidgetRecord& card = widget(h, "two_line_card_button", "Europe");
  EXPECT_FLOAT_EQ(card.rect.width(), std::max(50.0f, 8 + std::max(b.card_first.x, b.card_second.x)));
  EXPECT_FLOAT_EQ(card.rect.height(), b.card_first.y + b.card_second.y + 1 + 9.4f);
  const WidgetRecord& dot = widget(h, "slide_dot", "");
  EXPECT_FLOAT_EQ(dot.rect.width(), 24);
  EXPECT_FLOAT_EQ(dot.rect.height(), 15);
  EXPECT_EQ(dot.fill, (Rgba{0, 78, 114, 255}));
  const WidgetRecord* bar = h.recorder().find("", "busy_bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_FLOAT_EQ(bar->rect.height(), 5);
  // The bar spans the 800-point window less 22.
  EXPECT_FLOAT_EQ(bar->rect.width(), 800 - 22);
  EXPECT_EQ(bar->fill, (Rgba{0, 92, 128, 255}));
  // A positive repaint count shows that the bar asked for another frame.
  EXPECT_GT(h.window().commands().repaint, 0) << "the bar asks for the next frame";
}

TEST(CustomWidgets, CheckButtonTextNeverLeftOfTwelve) {
  Harness h;
  h.open(widget_page());
  h.frame();
  for (std::string_view text : {"wide", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    const WidgetRecord& button = widget(h, "check_button", text);
    const WidgetRecord* label = nullptr;
    for (const WidgetRecord& w : h.recorder().widgets()) {
      if (w.kind == "text" && w.text == text) label = &w;
    }
    ASSERT_NE(label, nullptr);
    // The 0.01 allows for float rounding in the layout.
    EXPECT_GE(label->rect.x0, button.rect.x0 + 12 - 0.01);
  }
}

TEST(CustomWidgets, EachClickFlipsTheValueOnceAndReportsTheChange) {
  Harness h;
  h.open(widget_page());
  h.frame();
  // Three rounds make the toggle and the card go true, false, true, so `i % 2 == 1` gives the
  // expected value after each round.
  for (int i = 1; i <= 3; ++i) {
    h.click_at(widget(h, "toggle_switch", "Start with the system").rect.centre());
    h.click_at(widget(h, "check_button", "EN - English").rect.centre());
    h.click_at(widget(h, "two_line_card_button", "Europe").rect.centre());
    const Bound& b = h.page<Bound>().body;
    EXPECT_EQ(b.toggle_changes, i);
    EXPECT_EQ(b.check_changes, i);
    EXPECT_EQ(b.card_changes, i);
    EXPECT_EQ(b.toggle, i % 2 == 1);
    EXPECT_EQ(b.card, i % 2 == 1);
  }
  // One more frame, so the recorded `selected` state reflects the value after the third click.
  h.frame();
  EXPECT_TRUE(widget(h, "toggle_switch", "Start with the system").selected);
}

struct BarCase {
  double t;  // seconds; p = t × 500
  float left, width;
};

// Example: at t = 0.8 s, p = 400, and the table gives a segment 300 wide starting 100 from the
// left; at 1.8 s a new cycle starts from 0.
TEST(BusyBar, SegmentTableAtTwoOrigins) {
  // A 600-point bar: s = 300, one cycle is 900 points, 1.8 s.
  const BarCase cases[] = {
      {0.0, 0, 0},     {0.2, 0, 100},   {0.6, 0, 300},     {0.8, 100, 300}, {1.2, 300, 300},
      {1.4, 400, 200}, {1.7, 550, 50},  {1.8, 0, 0},       {2.0, 0, 100},
  };
  // The same table at two origins: only `left` shifts by `x0`, while the width stays the same.
  for (float x0 : {0.0f, 11.0f}) {
    for (const BarCase& c : cases) {
      BusySegment seg = busy_segment(x0, 600, c.t);
      EXPECT_NEAR(seg.left, x0 + c.left, 0.05) << "x0 " << x0 << " t " << c.t;
      EXPECT_NEAR(seg.width, c.width, 0.05) << "x0 " << x0 << " t " << c.t;
      // The segment never reaches past the bar's right end.
      EXPECT_LE(seg.left + seg.width, x0 + 600 + 0.05);
    }
  }
}

TEST(TextBuilders, SizesAndStyles) {
  EXPECT_EQ(small_text("a").size, 11.8f);
  EXPECT_FALSE(small_text("a").colour.has_value());
  EXPECT_EQ(small_colored_text("a", Rgba{1, 2, 3, 255}).colour, (Rgba{1, 2, 3, 255}));
  EXPECT_TRUE(heading_text("a").heading);
}

}  // namespace
}  // namespace installer::gui
