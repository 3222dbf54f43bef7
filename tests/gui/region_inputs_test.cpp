// The facade's input widgets on a headless window: the text field, the
// drop-down with its entries, the separator and the fixed block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_harness.hpp"

namespace installer::gui {
namespace {

using testing::Harness;

// State the test views write into, so each test can read what a widget returned frame by frame.
struct Inputs {
  std::string text;
  std::string other;
  std::string choice = "beta";
  std::vector<bool> changed;     // the text field's `changed`, frame by frame
  std::vector<bool> opened;      // the drop-down's `clicked`, frame by frame
  // Rectangles the draw function reports, cleared at the start of every frame so they hold the
  // latest frame only.
  std::vector<Rect> rects;
};

// Wraps a draw function in a single view that clears rects before drawing on every frame.
Page<Inputs> inputs_page(std::function<void(Inputs&, Region&)> draw, Inputs start = {}) {
  Page<Inputs> page;
  page.body = std::move(start);
  page.current_view = make_view<Inputs>([draw = std::move(draw)](Inputs& p, PageHead&, Region& region) {
    p.rects.clear();
    draw(p, region);
    return ViewSlot<Inputs>{};
  });
  return page;
}

// A single 300-wide field bound to text; each frame appends its changed flag, so tests can see
// which frame reported a change.
Page<Inputs> field_page(Inputs start = {}) {
  return inputs_page(
      [](Inputs& p, Region& region) { p.changed.push_back(region.text_field("path", p.text, 300).changed); },
      std::move(start));
}

// Runs one frame whose input carries the text as typed.
void type(Harness& h, std::string text) {
  platform::HeadlessInput in;
  in.typed_text = std::move(text);
  h.frame(in);
}

// Runs one frame with exactly one key pressed.
void press(Harness& h, platform::Key key) {
  platform::HeadlessInput in;
  in.keys_pressed = {key};
  h.frame(in);
}

// Clicks into the field so that it takes the keyboard.
void focus_field(Harness& h) {
  // Finds the field through the body's current text, so it also works on a prefilled field.
  const WidgetRecord* field = h.find(h.page<Inputs>().body.text, "text_field");
  ASSERT_NE(field, nullptr);
  h.click_at(field->rect.centre());
}

TEST(TextField, KeepsWhatIsTypedWholeAndReportsTheChangeInItsFrameOnly) {
  struct Case {
    const char* name;
    std::string typed;
  };
  // Three characters of prefix plus 4997 give a path of 5,000 characters.
  const std::string long_path = "C:\\" + std::string(4997, 'p');
  const Case cases[] = {
      {"plain", "abc"},
      {"non-ASCII", "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"a pasted path of 5,000 characters", long_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.open(field_page());
    h.frame();
    focus_field(h);
    // Frames so far; typing and the frame after must add exactly two entries.
    const std::size_t before = h.page<Inputs>().body.changed.size();
    type(h, c.typed);
    h.frame();
    const Inputs& p = h.page<Inputs>().body;
    EXPECT_EQ(p.text, c.typed);
    ASSERT_EQ(p.changed.size(), before + 2);
    EXPECT_TRUE(p.changed[before]) << "changed in the frame of the typing";
    EXPECT_FALSE(p.changed[before + 1]) << "not in the frame after";
    // Over the whole history only the typing frame reported a change, so the focusing click did
    // not count.
    EXPECT_EQ(std::count(p.changed.begin(), p.changed.end(), true), 1);
    const WidgetRecord* field = h.find(c.typed, "text_field");
    ASSERT_NE(field, nullptr) << "the recorder sees the field with its text";
    EXPECT_EQ(field->rect.width(), 300);
  }
}

TEST(TextField, ALongTextGivenToItStaysWholeWhenEdited) {
  Inputs start;
  // Text placed in the body before the page opens must stay whole when edited: 5000 plus one typed
  // character gives 5001.
  start.text = std::string(5000, 'a');
  Harness h;
  h.open(field_page(start));
  h.frame();
  focus_field(h);
  EXPECT_EQ(h.page<Inputs>().body.text, start.text) << "focusing changes nothing";
  type(h, "b");
  const std::string& text = h.page<Inputs>().body.text;
  EXPECT_EQ(text.size(), 5001u);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 5000);
  EXPECT_EQ(h.page<Inputs>().body.changed.back(), true);
}

TEST(TextField, BackspaceDeletesAndIsAChange) {
  Harness h;
  h.open(field_page());
  h.frame();
  focus_field(h);
  // The last typed character spans more than one byte; one Backspace removes it whole, leaving ab.
  type(h, "ab\xC3\xBC");
  h.frame();
  press(h, platform::Key::Backspace);
  EXPECT_EQ(h.page<Inputs>().body.text, "ab") << "a whole character goes";
  EXPECT_TRUE(h.page<Inputs>().body.changed.back());
  h.frame();
  EXPECT_FALSE(h.page<Inputs>().body.changed.back());
}

TEST(TextField, TypingWithoutFocusChangesNothing) {
  Harness h;
  h.open(field_page());
  h.frame();
  // No click into the field first, so the typing frame leaves text empty and changed false.
  type(h, "abc");
  EXPECT_EQ(h.page<Inputs>().body.text, "");
  EXPECT_FALSE(h.page<Inputs>().body.changed.back());
}

// Two blocks may hold widgets of the same id: each block is a scope of its own.
TEST(FixedBlock, HasExactlyItsSizeAndScopesTheIdsOfItsWidgets) {
  Harness h;
  h.open(inputs_page([](Inputs& p, Region& region) {
    region.on_rect({100, 100, 500, 400}, Layout::top_down(), [&](Region& col) {
      // The first block is 150 by 60 at the column's top; max_rect records the area its contents
      // get.
      col.fixed_block("first", {150, 60}, Layout::top_down(), [&](Region& block) {
        p.rects.push_back(block.max_rect());
        block.text_field("field", p.text, 100);
        block.allocate({500, 500}, Sense::Hover);  // larger than the block
      });
      col.fixed_block("second", {150, 40}, Layout::top_down(),
                      [&](Region& block) { block.text_field("field", p.other, 100); });
      // Follows both blocks and two item spacings: 100 + 60 + 3 + 40 + 3 = 206, unaffected by the
      // oversized allocation inside the first block.
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
    });
  }));
  h.frame();
  const Inputs& p = h.page<Inputs>().body;
  ASSERT_EQ(p.rects.size(), 2u);
  // The block keeps its exact size from its corner: 100 + 150 = 250 wide edge, 100 + 60 = 160
  // bottom.
  EXPECT_EQ(p.rects[0], (Rect{100, 100, 250, 160}));
  EXPECT_EQ(p.rects[1].y0, 100 + 60 + 3 + 40 + 3) << "the column moves on by the blocks' heights only";
  const WidgetRecord* block = h.find("first", "block");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->rect, (Rect{100, 100, 250, 160}));

  std::vector<Rect> fields;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "text_field") fields.push_back(w.rect);
  }
  ASSERT_EQ(fields.size(), 2u);
  // Clicks the second block's field; the first block's field with the same id must stay untouched.
  h.click_at(fields[1].centre());
  type(h, "x");
  EXPECT_EQ(h.page<Inputs>().body.other, "x");
  EXPECT_EQ(h.page<Inputs>().body.text, "") << "the field of the same id in the other block";
}

TEST(Separator, TakesItsSpacingAcrossTheRegionWithTheLineInItsMiddle) {
  Harness h;
  h.open(inputs_page([](Inputs& p, Region& region) {
    region.on_rect({100, 100, 500, 400}, Layout::top_down(Align::Centre), [&](Region& col) {
      col.allocate({10, 10}, Sense::Hover);
      col.separator(6);
      p.rects.push_back(col.allocate({10, 10}, Sense::Hover).rect);
    });
  }));
  h.frame();
  const WidgetRecord* line = nullptr;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "separator") line = &w;
  }
  ASSERT_NE(line, nullptr);
  // The first item ends at 110; after the spacing of 3 the separator's span of 6 runs from 113 to
  // 119 across the full width, 100 to 500.
  EXPECT_EQ(line->rect, (Rect{100, 113, 500, 119}));
  // The next item starts after another spacing of 3, at 122.
  EXPECT_EQ(h.page<Inputs>().body.rects[0].y0, 119 + 3);
}

// A 200-wide drop-down over three entries; a picked entry becomes choice, and opened records the
// face's clicked flag each frame.
Page<Inputs> choice_page() {
  return inputs_page([](Inputs& p, Region& region) {
    Response r = region.drop_down("choice", p.choice, 200, [&](Region& list) {
      for (const char* option : {"alpha", "beta", "gamma"}) {
        // clicked is true for an entry only in the frame of its click.
        if (list.selectable(RichText(option), p.choice == option).clicked) p.choice = option;
      }
    });
    p.opened.push_back(r.clicked);
  });
}

// Texts of recorded selectables, which exist only while the list is open.
std::vector<std::string> entries(const Harness& h) {
  std::vector<std::string> texts;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "selectable") texts.push_back(w.text);
  }
  return texts;
}

TEST(DropDown, OpensOnAClickShowsItsEntriesAndClosesOnAPick) {
  Harness h;
  h.open(choice_page());
  h.frame();
  EXPECT_TRUE(entries(h).empty()) << "closed: the body does not run";
  const WidgetRecord* face = h.find("beta", "drop_down");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->rect.width(), 200);
  EXPECT_FALSE(face->selected);
  const Rect face_rect = face->rect;

  // click runs a frame itself, so opened.back() holds that frame's flag.
  h.click("beta");
  EXPECT_TRUE(h.page<Inputs>().body.opened.back()) << "clicked in the frame it opened";
  h.frame();
  EXPECT_FALSE(h.page<Inputs>().body.opened.back()) << "only in that frame";
  EXPECT_EQ(entries(h), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(h.find("beta", "drop_down")->selected) << "recorded as open";
  EXPECT_TRUE(h.find("beta", "selectable")->selected);
  EXPECT_FALSE(h.find("gamma", "selectable")->selected);
  // One pixel of slack lets the list touch the face's bottom edge.
  EXPECT_GE(h.find("alpha", "selectable")->rect.y0, face_rect.y1 - 1) << "the list opens below the face";

  h.click("gamma");
  EXPECT_EQ(h.page<Inputs>().body.choice, "gamma");
  h.frame();
  EXPECT_TRUE(entries(h).empty()) << "a pick closes the list";
  ASSERT_NE(h.find("gamma", "drop_down"), nullptr);
  // Opening counted once; the pick was not reported as a click on the face.
  EXPECT_EQ(std::count(h.page<Inputs>().body.opened.begin(), h.page<Inputs>().body.opened.end(), true), 1);
}

TEST(DropDown, AClickOutsideClosesItWithoutAPick) {
  Harness h;
  h.open(choice_page());
  h.frame();
  h.click("beta");
  h.frame();
  ASSERT_FALSE(entries(h).empty());
  // A point away from both the face and its open list.
  h.click_at({700, 450});
  h.frame();
  EXPECT_TRUE(entries(h).empty());
  // Closing from outside keeps the previous choice.
  EXPECT_EQ(h.page<Inputs>().body.choice, "beta");
  h.click("beta");
  h.frame();
  EXPECT_FALSE(entries(h).empty()) << "it opens again";
}

}  // namespace
}  // namespace installer::gui
