/*
 * Checks the product-setting rules of the configuration step: which setting lists are kept for a
 * product selection, how stored user inputs fill settings, and how active settings turn back into
 * user inputs. Most tests build a ProductSetting with make and judge it through valid, which
 * validates a copy and reads its valid flag. The per-kind rules are covered case by case for text
 * length and patterns, integers, floats, choices and folders. Later tests cover committing
 * defaults, value text, uniqueness within groups and whether a whole list is complete.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "gui/configuration.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

// Builds a setting from an id, a kind and an active flag; every other field of common keeps its
// default.
ProductSetting make(std::string id, decltype(ProductSetting::kind) kind, bool active = true) {
  ProductSetting s;
  s.common.input_id = std::move(id);
  s.common.active = active;
  s.kind = std::move(kind);
  return s;
}

// Takes the setting by value, so validate_setting runs on a copy and the caller's setting is left
// as it was.
bool valid(ProductSetting s) {
  validate_setting(s);
  return s.common.valid;
}

TEST(ProductSettings, ReleaseHasNoSettingLists) {
  EXPECT_TRUE(release_setting_lists().empty());
  const std::vector<Product> selection = {Product::Pellora, Product::ZUZododazeZerararidez};
  const std::vector<UserInput> inputs = {{"port", "8080"}};
  // Both the table-taking and the selection-only forms of apply_user_inputs return nothing when
  // the release has no lists, whatever inputs are passed.
  EXPECT_TRUE(apply_user_inputs(release_setting_lists(), selection, inputs).empty());
  EXPECT_TRUE(apply_user_inputs(selection, inputs).empty());
  EXPECT_TRUE(apply_user_inputs({}, {}).empty());
}

TEST(ProductSettings, ActiveSettingsBecomeUserInputs) {
  BoolSetting off;
  off.skip_if_empty = true;
  TextSetting empty_text;
  IntegerSetting port;
  port.value = "8080";
  port.skip_if_empty = true;
  PathSetting unused;
  unused.value = "D:\\data";
  TextSetting skipped_text;
  skipped_text.skip_if_empty = true;
  BoolSetting on;
  on.value = true;
  on.skip_if_empty = true;

  std::vector<ProductSettingList> lists(2);
  lists[0].settings = {make("switch", off), make("name", empty_text), make("unused", unused, false)};
  lists[1].settings = {make("port", port), make("comment", skipped_text), make("on", on)};
  // The third field is set only where skip_if_empty is set and the value counts as empty: the off
  // switch and the empty comment. The empty name has no skip flag, the port and the on switch are
  // not empty, and the inactive "unused" setting gives no input at all.
  const std::vector<UserInput> expected = {
      {"switch", "0", true}, {"name", "", false},   {"port", "8080", false},
      {"comment", "", true}, {"on", "1", false},
  };
  EXPECT_EQ(setting_user_inputs(lists), expected);
  EXPECT_TRUE(setting_user_inputs({}).empty());
}

TEST(ProductSettings, ListsAreKeptForTheSelectionAndNumbered) {
  std::vector<ProductSettingList> generated(4);
  generated[0].products = {Product::QDCore};
  generated[1].products = {};
  generated[2].products = {Product::RAZorezoz, Product::Pellora};
  generated[3].products = {Product::ZUZododazeZerararidez};
  for (std::size_t i = 0; i < generated.size(); ++i) {
    generated[i].heading = static_cast<MessageId>(i);
    generated[i].index = 77;
  }
  const std::vector<Product> selection = {Product::Pellora};
  // A list is kept when its product set is empty or shares a product with the selection, so lists
  // 1 and 2 stay. Their index fields are renumbered 0 and 1 in place of 77, while heading keeps
  // the original position.
  auto lists = apply_user_inputs(generated, selection, {});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].heading, 1);
  EXPECT_EQ(lists[0].index, 0u);
  EXPECT_EQ(lists[1].heading, 2);
  EXPECT_EQ(lists[1].index, 1u);
  // A list of every product is kept even for an empty selection.
  lists = apply_user_inputs(generated, {}, {});
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].heading, 1);
}

TEST(ProductSettings, StoredInputsFillSettingsByKind) {
  ProductSettingList list;
  list.settings = {
      make("on", BoolSetting{}, false),        make("true", BoolSetting{}, false),
      make("01", BoolSetting{true, true}, false), make("name", TextSetting{}, false),
      make("count", IntegerSetting{}, false),  make("untouched", TextSetting{}, false),
      make("dir", PathSetting{}, false),
  };
  // The first input of an id counts; skip is not looked at.
  const std::vector<UserInput> inputs = {
      {"on", "1"},     {"true", "true"}, {"01", "01"},  {"name", "Ada"},
      {"name", "Bob"}, {"count", "12x"}, {"dir", "D:\\data"},
  };
  // Every setting starts inactive, and receiving an input makes it active, so only "untouched"
  // stays inactive.
  auto lists = apply_user_inputs({list}, {}, inputs);
  ASSERT_EQ(lists.size(), 1u);
  const auto& s = lists[0].settings;
  EXPECT_TRUE(std::get<BoolSetting>(s[0].kind).value);
  // Only the exact text "1" turns a bool on: "true" and "01" leave it false, even where the
  // setting was built with true.
  EXPECT_FALSE(std::get<BoolSetting>(s[1].kind).value);
  EXPECT_FALSE(std::get<BoolSetting>(s[2].kind).value);
  EXPECT_EQ(std::get<TextSetting>(s[3].kind).value, "Ada");
  // Integer text is stored verbatim even when it does not parse; validation then marks the setting
  // invalid.
  EXPECT_EQ(std::get<IntegerSetting>(s[4].kind).value, "12x");
  EXPECT_EQ(std::get<PathSetting>(s[6].kind).value, "D:\\data");
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].common.active, i != 5) << i;
  }
  // Every setting was validated: the integer that does not parse is invalid,
  // the inactive one is valid.
  EXPECT_FALSE(s[4].common.valid);
  EXPECT_TRUE(s[5].common.valid);
  EXPECT_TRUE(s[0].common.valid);
}

TEST(ProductSettings, InactiveSettingsAreValid) {
  TextSetting text;
  text.required = true;
  // An inactive setting is valid even when it is required and empty; the same setting made active
  // fails.
  EXPECT_TRUE(valid(make("t", text, false)));
  EXPECT_FALSE(valid(make("t", text, true)));
}

TEST(ProductSettings, TextValidation) {
  struct Case {
    const char* name;
    TextSetting setting;
    bool valid;
  };
  auto text = [](std::string value, bool required) {
    TextSetting s;
    s.value = std::move(value);
    s.required = required;
    return s;
  };
  std::vector<Case> cases;
  {
    // Length limits are checked only on a non-empty value, so an optional empty text passes
    // despite min_length 3.
    auto s = text("", false);
    s.min_length = 3;
    cases.push_back({"optional empty with min length", s, true});
  }
  cases.push_back({"required empty", text("", true), false});
  {
    auto s = text("ab", false);
    s.min_length = 3;
    cases.push_back({"too short", s, false});
  }
  {
    auto s = text("\xC3\xA9\xC3\xA9", false);  // two characters, four bytes
    s.max_length = 3;
    // max_length is compared with the byte count, and four bytes is over the limit of 3.
    cases.push_back({"length counts bytes", s, false});
  }
  {
    auto s = text("abc", true);
    s.min_length = 3;
    s.max_length = 3;
    cases.push_back({"length within bounds", s, true});
  }
  {
    auto s = text("host-42.example", true);
    // The pattern is searched for anywhere in the value rather than matched against the whole of
    // it, so the digits in the middle are enough; anchors force a whole match, as the next case
    // shows.
    s.pattern = "[0-9]+";
    cases.push_back({"pattern found anywhere", s, true});
  }
  {
    auto s = text("host.example", true);
    s.pattern = "^[0-9]+$";
    cases.push_back({"pattern not found", s, false});
  }
  {
    auto s = text("\xE4\xB8\xAD\xE6\x96\x87", true);
    // The value is six bytes, yet it matches two dots between anchors, so the engine steps over
    // whole UTF-8 characters.
    s.pattern = "^..$";
    cases.push_back({"pattern matches characters, not bytes", s, true});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(valid(make("t", c.setting)), c.valid) << c.name;
  }
}

TEST(ProductSettings, PatternThatDoesNotCompileIsLoggedAndMatches) {
  LogCapture capture;
  TextSetting s;
  s.value = "abc";
  s.pattern = "(unclosed";
  // A pattern that fails to compile logs one message under the configuration channel and lets the
  // value pass.
  EXPECT_TRUE(valid(make("t", s)));
  EXPECT_EQ(capture.messages("installer::gui::configuration"),
            std::vector<std::string>{"Could not create regex"});
  // A pattern that is still empty-valued and optional is not compiled at all.
  s.value.clear();
  // With the value cleared and the setting optional, validation stops before reaching the regex,
  // so the log count stays at one.
  EXPECT_TRUE(valid(make("t", s)));
  EXPECT_EQ(capture.messages("installer::gui::configuration").size(), 1u);
}

TEST(ProductSettings, PatternMatchingStaysLinear) {
  // A pattern that backtracking engines take exponential time on.
  TextSetting s;
  s.required = true;
  s.pattern = "^(a+)+$";
  // 5000 'a' followed by '!' can never match, and a backtracking engine would try exponentially
  // many ways to split the a's before failing; the test only finishes in reasonable time if
  // matching stays linear.
  s.value = std::string(5000, 'a') + "!";
  EXPECT_FALSE(valid(make("t", s)));
}

TEST(ProductSettings, IntegerValidation) {
  struct Case {
    std::string text;
    bool valid;
    std::int32_t number;
  };
  const std::vector<Case> cases = {
      {"+5", true, 5},           {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {"007", true, 7},          {"+", false, 0},                  {"-", false, 0},
      {"5a", false, 0},          {"2147483648", false, 0},         {" 5", false, 0},
      {"+-5", false, 0},         {"", false, 0},                   {"1.0", false, 0},
  };
  for (const auto& c : cases) {
    IntegerSetting s;
    s.value = c.text;
    s.required = true;
    auto setting = make("n", s);
    validate_setting(setting);
    EXPECT_EQ(setting.common.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(std::get<IntegerSetting>(setting.kind).number, c.number) << c.text;
    }
  }
  IntegerSetting bounded;
  bounded.min = 1024;
  bounded.max = 65535;
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"1023", false}, {"1024", true}, {"65535", true}, {"65536", false}, {"", true}}) {
    bounded.value = text;
    EXPECT_EQ(valid(make("n", bounded)), ok) << text;
  }
}

TEST(ProductSettings, FloatValidation) {
  struct Case {
    std::string text;
    bool parses;
    float number;
  };
  const std::vector<Case> cases = {
      {"1.5", true, 1.5F},   {"+.5", true, 0.5F},    {"2.", true, 2.0F},   {"-1e3", true, -1000.0F},
      {"1E-2", true, 0.01F}, {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY},
      {"1e39", true, INFINITY}, {"1e-60", true, 0.0F}, {"0.0000e99999999999999999999", true, 0.0F},
      {".", false, 0},       {"1e", false, 0},       {"1f", false, 0},     {"0x10", false, 0},
      {"", false, 0},        {" 1", false, 0},       {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_setting_float(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
    // Testing parsed as well keeps a case that unexpectedly fails to parse from dereferencing an
    // empty optional.
    if (parsed && c.parses) {
      EXPECT_EQ(*parsed, c.number) << c.text;
    }
  }
  FloatSetting s;
  s.required = true;
  s.value = "NaN";
  // NaN parses and passes while no bound is set; once min is 0 it fails, because NaN does not
  // compare as at or above the bound.
  EXPECT_TRUE(valid(make("f", s)));
  s.min = 0.0F;
  EXPECT_FALSE(valid(make("f", s)));
  s.value = "0.25";
  s.max = 0.5F;
  EXPECT_TRUE(valid(make("f", s)));
  s.value = "0.75";
  EXPECT_FALSE(valid(make("f", s)));
}

TEST(ProductSettings, ChoiceValidation) {
  ChoiceSetting s;
  s.options = {{"Fast", "fast"}, {"Thorough", "thorough"}};
  for (auto [value, required, ok] : std::vector<std::tuple<std::string, bool, bool>>{
           {"fast", true, true}, {"Fast", true, false}, {"other", false, false},
           {"", false, true}, {"", true, false}}) {
    s.value = value;
    s.required = required;
    EXPECT_EQ(valid(make("c", s)), ok) << value << required;
  }
  ChoiceSetting none;
  none.value = "x";
  // With no options at all, any non-empty value is invalid.
  EXPECT_FALSE(valid(make("c", none)));
}

TEST(ProductSettings, FolderCheck) {
  testing::TempDir dir;
  const auto file = dir / "file.txt";
  std::ofstream(file) << "x";
  auto folder = [](std::filesystem::path p, bool must, bool required = false) {
    PathSetting s;
    s.value = p.string();
    s.must_be_directory = must;
    s.required = required;
    return make("p", s);
  };
  // Checking an existing folder with must_be_directory creates a probe folder inside it and
  // removes it again, so nothing is left behind.
  EXPECT_TRUE(valid(folder(dir.path(), true)));
  EXPECT_FALSE(std::filesystem::exists(dir / ".pellora-2026.1.0"));
  // A file, a missing path or an empty required value fails. A missing path passes when no folder
  // is demanded, and so does an empty optional value.
  EXPECT_FALSE(valid(folder(file, true)));
  EXPECT_FALSE(valid(folder(dir / "missing", true)));
  EXPECT_TRUE(valid(folder(dir / "missing", false)));
  EXPECT_TRUE(valid(folder("", true)));
  EXPECT_FALSE(valid(folder("", true, true)));
  // check_setting_path accepts a good folder and lets a setting of another kind through.
  EXPECT_TRUE(check_setting_path(folder(dir.path(), true)));
  EXPECT_TRUE(check_setting_path(make("t", TextSetting{})));

  // A probe folder that is already there fails the check and stays.
  const auto taken = dir / "taken";
  std::filesystem::create_directories(taken / ".pellora-2026.1.0");
  // An existing probe folder makes the check fail, and that folder is not removed; without
  // must_be_directory the same folder passes.
  EXPECT_FALSE(valid(folder(taken, true)));
  EXPECT_TRUE(std::filesystem::is_directory(taken / ".pellora-2026.1.0"));
  EXPECT_TRUE(valid(folder(taken, false)));

  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  std::error_code ec;
  // A process that can still create folders inside a read-only folder would make the check pass,
  // so the expectation is made only when this probe fails.
  const bool writable_anyway = std::filesystem::create_directory(locked / "probe", ec);
  if (!writable_anyway) {
    EXPECT_FALSE(valid(folder(locked, true)));
  }
  // Owner write permission is restored so the temporary folder can be removed afterwards.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(ProductSettings, CommitPutsTheDefaultBack) {
  IntegerSetting n;
  n.value = "99";
  n.default_value = "8080";
  n.number = 99;
  auto setting = make("port", n, false);
  // Committing this inactive setting makes it active and valid, puts the default text back and
  // parses it, so number becomes 8080.
  commit_setting_value(setting);
  EXPECT_TRUE(setting.common.active);
  EXPECT_TRUE(setting.common.valid);
  EXPECT_EQ(std::get<IntegerSetting>(setting.kind).value, "8080");
  EXPECT_EQ(std::get<IntegerSetting>(setting.kind).number, 8080);

  n.default_value = "auto";
  n.required = true;
  setting = make("port", n);
  setting.common.depends_on = "enable";
  // This setting has depends_on set and ends up inactive. An inactive setting is valid, and the
  // default "auto" does not parse, which leaves number at 0.
  commit_setting_value(setting);
  EXPECT_FALSE(setting.common.active);
  EXPECT_TRUE(setting.common.valid);
  EXPECT_EQ(std::get<IntegerSetting>(setting.kind).number, 0);

  BoolSetting b;
  b.default_value = true;
  setting = make("enable", b, false);
  commit_setting_value(setting);
  EXPECT_TRUE(std::get<BoolSetting>(setting.kind).value);
  // A committed bool default of true reads back as the text "1".
  EXPECT_EQ(setting_value_text(setting), "1");
}

TEST(ProductSettings, ValueTextAndEmptiness) {
  BoolSetting off;
  EXPECT_EQ(setting_value_text(make("b", off)), "0");
  EXPECT_TRUE(setting_value_empty(make("b", off)));
  FloatSetting f;
  f.value = "1.50";
  EXPECT_EQ(setting_value_text(make("f", f)), "1.50");
  ChoiceSetting c;
  c.value = "fast";
  c.filter = "fa";
  // A choice's text is its value; the filter text plays no part in it or in emptiness.
  EXPECT_EQ(setting_value_text(make("c", c)), "fast");
  EXPECT_FALSE(setting_value_empty(make("c", c)));
  EXPECT_TRUE(setting_value_empty(make("t", TextSetting{})));
}

TEST(ProductSettings, Uniqueness) {
  auto port = [](std::string value, bool active = true, std::string group = "ports") {
    IntegerSetting s;
    s.value = std::move(value);
    s.unique_group = std::move(group);
    return make("p", s, active);
  };
  auto lists_of = [](std::vector<std::vector<ProductSetting>> settings) {
    std::vector<ProductSettingList> lists;
    for (auto& s : settings) {
      ProductSettingList l;
      l.index = lists.size();
      l.settings = std::move(s);
      lists.push_back(std::move(l));
    }
    return lists;
  };
  // Values are compared as text, so "08080" differs from "8080", and two empty values still
  // collide.
  EXPECT_FALSE(settings_values_unique(lists_of({{port("8080"), port("8080")}}), 0));
  EXPECT_TRUE(settings_values_unique(lists_of({{port("8080"), port("08080")}}), 0));
  EXPECT_FALSE(settings_values_unique(lists_of({{port(""), port("")}}), 0));
  // An inactive setting, or one in another group, is left out of the comparison.
  EXPECT_TRUE(settings_values_unique(lists_of({{port("8080"), port("8080", false)}}), 0));
  EXPECT_TRUE(settings_values_unique(lists_of({{port("8080"), port("8080", true, "other")}}), 0));
  // Across lists, only those up to the given index count.
  const auto two = lists_of({{port("8080")}, {port("8080")}});
  // With index 0 only the first list is looked at; index 1 brings in the second list and its
  // duplicate.
  EXPECT_TRUE(settings_values_unique(two, 0));
  EXPECT_FALSE(settings_values_unique(two, 1));
  // Texts and floats take part; a setting without a group does not.
  TextSetting t;
  t.value = "8080";
  t.unique_group = "ports";
  EXPECT_FALSE(settings_values_unique(lists_of({{port("8080"), make("t", t)}}), 0));
  t.unique_group.reset();
  // Once its group is reset, the text setting takes no part, so the same value no longer clashes.
  EXPECT_TRUE(settings_values_unique(lists_of({{port("8080"), make("t", t)}}), 0));
}

TEST(ProductSettings, ListCompleteness) {
  TextSetting required;
  required.required = true;
  ProductSettingList list;
  list.settings = {make("a", BoolSetting{}), make("b", required), make("c", required, false)};
  for (auto& setting : list.settings) validate_setting(setting);
  SettingsStepState state;
  state.all_unique = true;
  // A list is complete when each active setting is valid and state.all_unique is set. "c" is also
  // required and empty, but it is inactive, so it does not count.
  EXPECT_FALSE(settings_list_complete(list, state));  // "b" is required and empty
  std::get<TextSetting>(list.settings[1].kind).value = "x";
  validate_setting(list.settings[1]);
  EXPECT_TRUE(settings_list_complete(list, state));
  state.all_unique = false;
  EXPECT_FALSE(settings_list_complete(list, state));
  state.all_unique = true;
  // A list with no settings is complete as long as all_unique holds.
  EXPECT_TRUE(settings_list_complete(ProductSettingList{}, state));
}

}  // namespace
}  // namespace installer
