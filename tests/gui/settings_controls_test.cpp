// The controls of a settings step on a headless window, over two lists made
// for these tests (the release itself defines none).
#include "gui/settings_controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "gui/configuration.hpp"
#include "messages.hpp"
#include "support/temp_dir.hpp"

namespace installer::gui {
namespace {

using testing::Harness;

// The warning, normal and error text colours the controls are expected to use.
constexpr Rgba kWarning{241, 196, 0, 255};
constexpr Rgba kNormalText{209, 211, 212, 255};
constexpr Rgba kError{216, 41, 47, 255};

// Returns the English text of a message, so tests can find widgets by what they show.
std::string text_of(MessageId id) { return std::string(message_text(id, Language::EN)); }

// Fills a setting's common fields. A column of std::nullopt spans the whole row, as the block test
// shows for app.
ProductSetting setting(std::string id, MessageId label, std::uint8_t row, std::optional<std::uint8_t> column,
                       decltype(ProductSetting::kind) kind) {
  ProductSetting s;
  s.common.input_id = std::move(id);
  s.common.label = label;
  s.common.row = row;
  s.common.column = column;
  s.kind = std::move(kind);
  return s;
}

// List 0, for the selection {Pellora}:
//   row 0: "early" (a number that needs "remote", drawn before it) | "remote" (a switch)
//   row 1: "web" (needs "remote", group "ports") | "worker" (group "ports") | "hidden" (column 2 of 2)
//   row 2: "app" (a required text without hint, group "names", the whole row)
// List 1, for every selection: "workspace" (a folder) in row 0, "region" (a choice) in row 1.
std::vector<ProductSettingList> test_lists() {
  // The first list has 3 rows and 2 columns, so hidden's column 2 lies outside it. The second sets
  // index 1 and no products, which the tests treat as a list for every selection.
  std::vector<ProductSettingList> lists(2);
  ProductSettingList& first = lists[0];
  first.products = {Product::Pellora, Product::QDCalipra};
  first.heading = 37;
  first.rows = 3;
  first.columns = 2;
  FloatSetting early;
  early.required = true;
  first.settings.push_back(setting("early", 122, 0, 0, early));
  first.settings.back().common.depends_on = "remote";
  first.settings.back().common.hint = 123;
  first.settings.push_back(setting("remote", 100, 0, 1, BoolSetting{}));
  IntegerSetting web;
  web.unique_group = "ports";
  // web starts at its default, so turning remote off visibly restores "80" after typing.
  web.default_value = "80";
  web.value = "80";
  first.settings.push_back(setting("web", 97, 1, 0, web));
  first.settings.back().common.depends_on = "remote";
  IntegerSetting worker;
  worker.unique_group = "ports";
  worker.value = "8080";
  worker.default_value = "8080";
  // worker holds 8080, so typing 80 after web's 80 makes the two values equal.
  first.settings.push_back(setting("worker", 61, 1, 1, worker));
  TextSetting hidden;
  first.settings.push_back(setting("hidden", 86, 1, 2, hidden));
  TextSetting app;
  app.required = true;
  app.unique_group = "names";
  first.settings.push_back(setting("app", 111, 2, std::nullopt, app));

  ProductSettingList& second = lists[1];
  second.index = 1;
  second.rows = 2;
  second.columns = 1;
  PathSetting workspace;
  workspace.required = true;
  workspace.must_be_directory = true;
  second.settings.push_back(setting("workspace", 66, 0, std::nullopt, workspace));
  ChoiceSetting region;
  region.required = true;
  // "nope" is not one of the options, so region starts invalid.
  region.value = "nope";
  region.options = {{"x", "AB1"}, {"y", "AB2"}, {"z", "AC3"}, {"w", "BX"}};
  second.settings.push_back(setting("region", 75, 1, std::nullopt, region));
  return lists;
}

// picker_starts records where each Browse opened. picker_answer is dereferenced without a check,
// so a test must set it before clicking Browse.
struct Step {
  SettingsStepState state;
  std::vector<ProductSettingList> lists = test_lists();
  std::vector<Product> selected = {Product::Pellora};
  std::optional<ShownSettingsList> shown;
  std::vector<Path> picker_starts;
  std::optional<Expected<Path, WindowsError>> picker_answer;
};

// index selects the list. Each frame redraws settings_list_view with a picker that records its
// start and returns the scripted answer, and stores what the view reports in shown.
Page<Step> step_page(std::uint64_t index) {
  Page<Step> page;
  page.body.state.index = index;
  page.current_view = make_view<Step>([](Step& step, PageHead&, Region& region) {
    FolderPicker picker = [&step](const Path& start) -> Expected<Path, WindowsError> {
      step.picker_starts.push_back(start);
      return *step.picker_answer;
    };
    step.shown = settings_list_view(step.state, step.lists, step.selected, Language::EN, region, picker);
    return ViewSlot<Step>{};
  });
  return page;
}

Step& step_of(Harness& h) { return h.page<Step>().body; }

// On an unknown id this records a failure and returns the first setting, so the test continues
// without a dangling reference.
ProductSetting& find_setting(Step& step, std::string_view id) {
  for (auto& list : step.lists) {
    for (auto& s : list.settings) {
      if (s.common.input_id == id) return s;
    }
  }
  ADD_FAILURE() << "no setting " << id;
  return step.lists[0].settings[0];
}

// An empty kind matches widgets of any kind.
std::vector<const WidgetRecord*> all_of(const Harness& h, std::string_view text, std::string_view kind = {}) {
  std::vector<const WidgetRecord*> found;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.text == text && (kind.empty() || w.kind == kind)) found.push_back(&w);
  }
  return found;
}

// The text field right below a caption.
const WidgetRecord* field_under(const Harness& h, MessageId caption) {
  const WidgetRecord* label = h.find(text_of(caption), "label");
  if (label == nullptr) return nullptr;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    // A field counts as below the caption when its top is at or under the caption's bottom and it
    // overlaps the caption's span widened by 100 to the right. The first such field in recorded
    // order is returned.
    if (w.kind == "text_field" && w.rect.y0 >= label->rect.y1 && w.rect.x1 > label->rect.x0 &&
        w.rect.x0 < label->rect.x1 + 100) {
      return &w;
    }
  }
  return nullptr;
}

// The first frame clicks to focus the field and the next one types. With web holding "80", typing
// 1 gives "801".
void type_into(Harness& h, MessageId caption, std::string text) {
  const WidgetRecord* field = field_under(h, caption);
  ASSERT_NE(field, nullptr) << text_of(caption);
  h.click_at(field->rect.centre());
  platform::HeadlessInput in;
  in.typed_text = std::move(text);
  h.frame(in);
}

// One frame with a single key pressed.
void press(Harness& h, platform::Key key) {
  platform::HeadlessInput in;
  in.keys_pressed = {key};
  h.frame(in);
}

// Index 2 is past both lists: nothing is shown, no setting is active, and all_unique stays true.
TEST(SettingsListView, PastTheLastListDrawsNothingAndShowsNone) {
  Harness h;
  h.open(step_page(2));
  h.frame();
  EXPECT_FALSE(step_of(h).shown.has_value());
  EXPECT_EQ(h.find(text_of(113)), nullptr);
  EXPECT_EQ(h.find(text_of(66)), nullptr);
  EXPECT_TRUE(step_of(h).state.active.empty());
  EXPECT_TRUE(step_of(h).state.all_unique);
}

TEST(SettingsListView, ShowsTheListOfItsIndexWithItsProductsAndHeading) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  ASSERT_TRUE(step_of(h).shown.has_value());
  EXPECT_EQ(step_of(h).shown->index, 0u);
  EXPECT_EQ(step_of(h).shown->list, &step_of(h).lists[0]);
  const WidgetRecord* name = h.find(product_display_name(Product::Pellora), "label");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->size, kHeadingSize);
  EXPECT_EQ(h.find(product_display_name(Product::QDCalipra)), nullptr) << "not selected";
  const WidgetRecord* bullet = h.find(" \u2022 ", "label");
  const WidgetRecord* settings = h.find(text_of(113), "label");
  ASSERT_NE(bullet, nullptr);
  ASSERT_NE(settings, nullptr);
  // The product name, the bullet and message 113 run left to right on one row; the 0.5 allows for
  // rounding.
  EXPECT_LT(name->rect.x1, bullet->rect.x0 + 0.5f);
  EXPECT_LT(bullet->rect.x1, settings->rect.x0 + 0.5f);
  const WidgetRecord* heading = h.find(text_of(37), "label");
  ASSERT_NE(heading, nullptr);
  EXPECT_GE(heading->rect.y0, name->rect.y1 + 10);
  EXPECT_EQ(all_of(h, "", "separator").size(), 2u) << "a line between two rows, none after the last";
}

TEST(SettingsListView, AListForEverySelectionHasNoProductRowAndNoHeadingOf130) {
  Harness h;
  h.open(step_page(1));
  h.frame();
  ASSERT_TRUE(step_of(h).shown.has_value());
  EXPECT_EQ(step_of(h).shown->index, 1u);
  EXPECT_EQ(h.find(text_of(113)), nullptr);
  EXPECT_EQ(h.find(" \u2022 "), nullptr);
  const WidgetRecord* caption = h.find(text_of(66), "label");
  ASSERT_NE(caption, nullptr);
  // 83 is the content area's top, and the check allows 5 points of slack.
  EXPECT_LT(caption->rect.y0, 83 + 5) << "the first block starts at the top of the content";
}

TEST(SettingsListView, ASettingInAColumnPastTheListsColumnsIsNeverDrawn) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  h.frame();
  EXPECT_EQ(h.find(text_of(86)), nullptr);
  // The hidden setting is not drawn and gets no entry in active.
  EXPECT_EQ(step_of(h).state.active.count("hidden"), 0u);
  EXPECT_NE(h.find(text_of(61)), nullptr) << "its neighbour in the row is";
}

TEST(SettingsListView, BlocksHaveTheirWidthsAndHeights) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  std::vector<Rect> blocks;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "block") blocks.push_back(w.rect);
  }
  // early, remote, web, worker, app; the content area is 778 wide.
  ASSERT_EQ(blocks.size(), 5u);
  // Two half blocks with a 4-point gap between them: 11 + 387 = 398 on the left, and 402 + 387 =
  // 789 on the right.
  const float half = (778 - 4) * 0.5f;
  EXPECT_FLOAT_EQ(blocks[0].width(), half);
  EXPECT_FLOAT_EQ(blocks[0].height(), 85);
  EXPECT_FLOAT_EQ(blocks[3].width(), half);
  EXPECT_FLOAT_EQ(blocks[3].x1, 789) << "two half blocks fill the row";
  EXPECT_FLOAT_EQ(blocks[4].width(), 778) << "no column: the whole row";
  EXPECT_LT(blocks[1].height(), 85) << "a switch's block follows its content";
}

// A dependent setting shows in the frame the switch turns on when the switch is
// drawn before it, one frame later when after it; it goes with the same timing
// and gets its default back.
TEST(SettingsListView, DependentSettingsFollowTheirSwitch) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  EXPECT_EQ(h.find(text_of(97)), nullptr);
  EXPECT_EQ(h.find(text_of(122)), nullptr);
  EXPECT_FALSE(step_of(h).state.active.at("web"));
  EXPECT_FALSE(step_of(h).state.active.at("remote")) << "a switch that is off";
  EXPECT_FALSE(find_setting(step_of(h), "web").common.active);

  h.click(text_of(100));  // the frame of the release turns the switch on
  EXPECT_TRUE(std::get<BoolSetting>(find_setting(step_of(h), "remote").kind).value);
  EXPECT_TRUE(step_of(h).state.active.at("remote"));
  EXPECT_NE(h.find(text_of(97), "label"), nullptr) << "drawn after the switch: at once";
  EXPECT_EQ(h.find(text_of(122), "label"), nullptr) << "drawn before the switch: not yet";
  h.frame();
  EXPECT_NE(h.find(text_of(122), "label"), nullptr) << "one frame later";
  EXPECT_TRUE(step_of(h).state.active.at("web"));

  // The field already holds "80", and the typed 1 goes after it.
  type_into(h, 97, "1");
  EXPECT_EQ(std::get<IntegerSetting>(find_setting(step_of(h), "web").kind).value, "801");

  // Turning remote off hides web in the same frame and resets it to its default. early, drawn
  // before the switch, disappears only in the next frame.
  h.click(text_of(100));
  EXPECT_EQ(h.find(text_of(97), "label"), nullptr);
  EXPECT_NE(h.find(text_of(122), "label"), nullptr);
  EXPECT_EQ(std::get<IntegerSetting>(find_setting(step_of(h), "web").kind).value, "80") << "back to its default";
  EXPECT_FALSE(find_setting(step_of(h), "web").common.active);
  EXPECT_FALSE(step_of(h).state.active.at("web"));
  h.frame();
  EXPECT_EQ(h.find(text_of(122), "label"), nullptr);
}

TEST(SettingsListView, InvalidValuesShowInTheWarningColour) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  // A required empty text without a hint.
  auto invalid = all_of(h, text_of(82), "label");
  // app is required, empty and has no hint, so exactly one message-82 line is drawn, small and in
  // the warning colour.
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0]->text_colour, kWarning);
  EXPECT_EQ(invalid[0]->size, kSmallSize);
  EXPECT_FALSE(find_setting(step_of(h), "app").common.valid);
  // app becomes valid in the typing frame, and the line is gone from the next frame.
  type_into(h, 111, "service");
  EXPECT_TRUE(find_setting(step_of(h), "app").common.valid);
  h.frame();
  EXPECT_TRUE(all_of(h, text_of(82)).empty());

  // A required empty number with a hint: the hint turns to the warning colour.
  h.click(text_of(100));
  // With remote on, early shows. Its empty required value turns hint 123 to the warning colour
  // instead of adding a message-82 line.
  h.frame();
  const WidgetRecord* hint = h.find(text_of(123), "label");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text_colour, kWarning);
  EXPECT_TRUE(all_of(h, text_of(82)).empty()) << "the hint stands in for \"invalid value\"";
  // A valid number returns the hint to the normal colour.
  type_into(h, 122, "1.5");
  h.frame();
  hint = h.find(text_of(123), "label");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text_colour, kNormalText);
  EXPECT_TRUE(find_setting(step_of(h), "early").common.valid);
}

TEST(SettingsListView, EqualValuesOfAGroupAskForUniqueValuesUnderEveryGroupedSetting) {
  Harness h;
  h.open(step_page(0));
  h.frame();
  h.click(text_of(100));
  h.frame();
  EXPECT_TRUE(step_of(h).state.all_unique);
  EXPECT_TRUE(all_of(h, text_of(40)).empty());

  const WidgetRecord* web = field_under(h, 97);
  ASSERT_NE(web, nullptr);
  h.click_at(web->rect.centre());
  // "80" becomes "8080" in the focused field.
  platform::HeadlessInput in;
  in.typed_text = "80";
  h.frame(in);
  // web now equals worker's 8080, both in group ports.
  EXPECT_EQ(std::get<IntegerSetting>(find_setting(step_of(h), "web").kind).value, "8080");
  h.frame();
  // Checked after one more frame: three small lines in the error colour appear, under web, under
  // worker and under app. early has no group and gets no line.
  EXPECT_FALSE(step_of(h).state.all_unique);
  auto lines = all_of(h, text_of(40), "label");
  ASSERT_EQ(lines.size(), 3u) << "under every setting of a group (also of another group), not under the "
                                  "number without a group";
  for (const WidgetRecord* line : lines) {
    EXPECT_EQ(line->text_colour, kError);
    EXPECT_EQ(line->size, kSmallSize);
  }
  // A list holding a duplicate value does not count as complete.
  EXPECT_FALSE(settings_list_complete(step_of(h).lists[0], step_of(h).state));

  // The field keeps focus, so "0" is appended. 80800 is unique again and the lines go away.
  in.typed_text = "0";
  h.frame(in);
  h.frame();
  EXPECT_EQ(std::get<IntegerSetting>(find_setting(step_of(h), "web").kind).value, "80800");
  EXPECT_TRUE(step_of(h).state.all_unique);
  EXPECT_TRUE(all_of(h, text_of(40)).empty());
}

// Texts of the open list's entries in recorded order; empty when the list is closed.
std::vector<std::string> entries(const Harness& h) {
  std::vector<std::string> texts;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == "selectable") texts.push_back(w.text);
  }
  return texts;
}

TEST(SettingsListView, TypingNarrowsAnOpenChoiceWithoutLosingItsOptions) {
  Harness h;
  h.open(step_page(1));
  h.frame();
  ProductSetting& region = find_setting(step_of(h), "region");
  auto& choice = std::get<ChoiceSetting>(region.kind);
  EXPECT_FALSE(region.common.valid) << "a value that is no option";
  // Clicking the drop-down that shows the invalid value opens its list. With an empty filter, all
  // four entries show, in the form "AB1 (x)" for the option {"x", "AB1"}.
  h.click("nope");
  h.frame();
  EXPECT_EQ(choice.value, "nope") << "opening keeps the value";
  EXPECT_EQ(entries(h), (std::vector<std::string>{"AB1 (x)", "AB2 (y)", "AC3 (z)", "BX (w)"}));

  // While the list is open, each press frame adds its letter to the filter.
  press(h, platform::Key::A);
  press(h, platform::Key::B);
  h.frame();
  EXPECT_EQ(choice.filter, "AB");
  EXPECT_EQ(entries(h), (std::vector<std::string>{"AB1 (x)", "AB2 (y)"}));
  const WidgetRecord* filter = h.find("Filter: (AB)", "label");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->size, kSmallSize);

  // No option starts with "ABZ", so the entries stay those of its longest matching start, "AB".
  // The label still shows the whole filter.
  press(h, platform::Key::Z);
  h.frame();
  EXPECT_EQ(choice.filter, "ABZ");
  EXPECT_EQ(entries(h), (std::vector<std::string>{"AB1 (x)", "AB2 (y)"})) << "a key matching nothing changes nothing";
  EXPECT_NE(h.find("Filter: (ABZ)", "label"), nullptr);

  // Backspace and Delete each take one character off the end: ABZ, then AB, then A.
  press(h, platform::Key::Backspace);
  press(h, platform::Key::Delete);
  h.frame();
  EXPECT_EQ(choice.filter, "A");
  EXPECT_EQ(entries(h), (std::vector<std::string>{"AB1 (x)", "AB2 (y)", "AC3 (z)"})) << "wider again";
  EXPECT_EQ(choice.options.size(), 4u);

  // The pick stores AB2, which is valid, and the list is closed from the next frame.
  h.click("AB2 (y)");
  EXPECT_EQ(choice.value, "AB2");
  EXPECT_TRUE(region.common.valid);
  h.frame();
  EXPECT_TRUE(entries(h).empty()) << "the pick closes the list";
  EXPECT_NE(h.find("AB2", "drop_down"), nullptr);

  // Reopening keeps the filter at A, so three entries show.
  h.click("AB2");
  h.frame();
  EXPECT_EQ(choice.filter, "A") << "opening keeps the filter";
  EXPECT_EQ(entries(h).size(), 3u);
}

TEST(SettingsListView, BackspaceTakesOffAWholeCharacterOfTheFilter) {
  Harness h;
  h.open(step_page(1));
  auto& choice = std::get<ChoiceSetting>(find_setting(step_of(h), "region").kind);
  // Set before the first frame; the filter ends in a character encoded as two bytes.
  choice.filter = "A\xC3\xBC";
  h.frame();
  // This opens the list, and the Backspace frame that follows removes both bytes at once.
  h.click("nope");
  press(h, platform::Key::Backspace);
  EXPECT_EQ(choice.filter, "A");
  h.frame();
  press(h, platform::Key::Backspace);
  h.frame();
  // A Backspace on an empty filter leaves it empty, and an empty filter shows all four entries.
  press(h, platform::Key::Backspace);
  EXPECT_EQ(choice.filter, "") << "an empty filter stays empty";
  h.frame();
  EXPECT_EQ(entries(h).size(), 4u);
}

TEST(SettingsListView, KeysOutsideAnOpenChoiceDoNotFilterIt) {
  Harness h;
  h.open(step_page(1));
  h.frame();
  press(h, platform::Key::A);
  EXPECT_EQ(std::get<ChoiceSetting>(find_setting(step_of(h), "region").kind).filter, "");
  EXPECT_EQ(h.find("Filter: (A)"), nullptr);
}

TEST(FilterEntriesByPrefix, ShowsTheOptionsOfTheLongestMatchingStartOfTheFilter) {
  const std::vector<ChoiceOption> options = {{"x", "AB1"}, {"y", "AB2"}, {"z", "AC3"}, {"w", "BX"}, {"v", "ab"}};
  struct Case {
    std::string filter;
    std::vector<std::size_t> shown;
  };
  // The expected values are indices into options. Matching is case sensitive: "a" gives only "ab".
  // A filter with no matching start, such as Q, shows everything. A longer filter that stops
  // matching, such as ABZ, AB29 or AC3-, falls back to its longest matching start.
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4}}, {"A", {0, 1, 2}}, {"AB", {0, 1}},   {"AB2", {1}},  {"ABZ", {0, 1}},
      {"AB29", {1}},         {"Q", {0, 1, 2, 3, 4}}, {"a", {4}}, {"B", {3}},     {"AC3-", {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_entries_by_prefix(options, c.filter), c.shown) << c.filter;
  }
  // An empty option list gives no indices.
  EXPECT_TRUE(filter_entries_by_prefix({}, "A").empty());
}

TEST(SettingsListView, BrowseTakesThePickedFolderAndCancelChangesNothing) {
  installer::testing::TempDir dir;
  Harness h;
  h.open(step_page(1));
  h.frame();
  ProductSetting& workspace = find_setting(step_of(h), "workspace");
  auto& path = std::get<PathSetting>(workspace.kind);
  EXPECT_FALSE(workspace.common.valid);

  // The answer has to be set before Browse (message 81) is clicked.
  step_of(h).picker_answer = Expected<Path, WindowsError>(dir.path());
  h.click(text_of(81));
  ASSERT_EQ(step_of(h).picker_starts.size(), 1u);
  // With an empty value, the picker starts at an empty path.
  EXPECT_EQ(step_of(h).picker_starts[0], Path());
  EXPECT_EQ(path.value, path_text_lossy(dir.path()));
  EXPECT_TRUE(workspace.common.valid);
  h.frame();
  EXPECT_NE(h.find(path.value, "text_field"), nullptr) << "the field shows the folder";

  for (std::uint32_t error : {1223u, 5u}) {  // cancelled, access denied
    // A failed pick keeps the value and its validity, and the picker opens at the current value.
    step_of(h).picker_answer = fail(WindowsError::from_win32(error));
    h.click(text_of(81));
    EXPECT_EQ(step_of(h).picker_starts.back(), dir.path()) << "opens at the value";
    EXPECT_EQ(path.value, path_text_lossy(dir.path()));
    EXPECT_TRUE(workspace.common.valid);
  }

  // A picked folder that does not exist is still taken, but it is checked, so the setting turns
  // invalid.
  step_of(h).picker_answer = Expected<Path, WindowsError>(dir.path() / "missing");
  h.click(text_of(81));
  EXPECT_EQ(path.value, path_text_lossy(dir.path() / "missing"));
  EXPECT_FALSE(workspace.common.valid) << "the chosen folder is checked";
}

TEST(SettingsListView, TypingAFolderChecksIt) {
  installer::testing::TempDir dir;
  Harness h;
  h.open(step_page(1));
  h.frame();
  type_into(h, 66, path_text_lossy(dir.path()));
  ProductSetting& workspace = find_setting(step_of(h), "workspace");
  EXPECT_EQ(std::get<PathSetting>(workspace.kind).value, path_text_lossy(dir.path()));
  EXPECT_TRUE(workspace.common.valid);
  platform::HeadlessInput in;
  // Appending x names a folder that does not exist; the value is checked again on each change.
  in.typed_text = "x";
  h.frame(in);
  EXPECT_FALSE(workspace.common.valid) << "a folder that does not exist";
}

}  // namespace
}  // namespace installer::gui
