/*
 * Tests the highlight slideshow: how its clock advances slides, how keys and dot clicks move it,
 * how pictures and texts are laid out, which text set each language uses, how pictures are decoded
 * and cached, and whether the glyph atlas covers every language. Most tests open a page whose view
 * calls show_highlight_slideshow with the body's SlideshowState and the head's language. They then
 * drive frames through the Harness at chosen GUI times or with pressed keys, and read the state
 * back or inspect the widgets recorded for the last frame. The clock edge cases call
 * step_slideshow directly, without drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "base/text.hpp"
#include "gui/image_loader.hpp"
#include "gui/slideshow.hpp"
#include "gui_harness.hpp"

namespace installer::gui {
namespace {

using platform::Key;
using testing::Harness;

// The state the view reads and updates on every frame; tests overwrite it between frames through
// state_of to jump to a slide.
struct ShowBody {
  SlideshowState state;
};

// The language is kept in the page head rather than captured by the view, so a test can switch it
// between frames and the next frame draws the other text set.
Page<ShowBody> slideshow_page(Language language, SlideshowState state = {}) {
  Page<ShowBody> page;
  page.head.language = language;
  page.body.state = state;
  page.current_view = make_view<ShowBody>([](ShowBody& body, PageHead& head, Region& region) {
    show_highlight_slideshow(body.state, region, head.language);
    return ViewSlot<ShowBody>{};
  });
  return page;
}

// Returns a reference into the open page's body, so an assignment through it is what the next
// frame's view starts from.
SlideshowState& state_of(Harness& h) { return h.page<ShowBody>().body.state; }

// Input for one frame in which only the given keys are pressed; every other input field keeps its
// default.
platform::HeadlessInput keys(std::vector<Key> pressed) {
  platform::HeadlessInput in;
  in.keys_pressed = std::move(pressed);
  return in;
}

// Filters the widgets recorded for the last frame by kind, keeping the order in which they were
// recorded.
std::vector<const WidgetRecord*> widgets_of_kind(const Harness& h, std::string_view kind) {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    if (w.kind == kind) out.push_back(&w);
  }
  return out;
}

// The slide pictures drawn in the last frame (the header's logo is an image too).
std::vector<const WidgetRecord*> pictures_drawn(const Harness& h) {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord* w : widgets_of_kind(h, "image")) {
    if (w->text.ends_with(".jpg")) out.push_back(w);
  }
  return out;
}

// Decodes UTF-8 into code points from the lead byte alone: below 0x80 is one byte, below 0xE0 two,
// below 0xF0 three, otherwise four. The lead keeps its low 7-n bits and each continuation byte
// adds six. For example, "é" (C3 A9) gives n=2, c = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
// It expects well-formed UTF-8.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    out.push_back(c);
  }
  return out;
}

// --- the clock ---

TEST(Slideshow, AdvancesAtEachMultipleOfTwentySecondsOfGuiTime) {
  Harness h;
  h.open(slideshow_page(Language::EN));
  struct Step {
    double time;
    std::uint64_t slide;
  };
  // A slide advances once each time the truncated second is a new multiple of 20. So 39.999 is
  // second 39 and stays on slide 2, while 40.1 is second 40 and moves to slide 3.
  const Step steps[] = {{0.5, 1}, {19.9, 1}, {20.0, 2}, {20.6, 2}, {39.999, 2}, {40.1, 3}, {41.0, 3}, {60.0, 4}};
  for (const Step& s : steps) {
    h.frame_at(s.time);
    EXPECT_EQ(state_of(h).slide, s.slide) << "at " << s.time << " s";
    EXPECT_TRUE(state_of(h).auto_advance);
  }
  // last_second ends at the truncated second of the last frame.
  EXPECT_EQ(state_of(h).last_second, 60u);
}

TEST(Slideshow, AfterSlideFourteenTheClockShowsSlideOne) {
  Harness h;
  // The state fields are slide, last_second and auto_advance. Starting at second 59 makes 60.0 the
  // next multiple of 20 to reach.
  h.open(slideshow_page(Language::EN, {14, 59, true}));
  h.frame_at(59.5);
  EXPECT_EQ(state_of(h).slide, 14u);
  h.frame_at(60.0);
  EXPECT_EQ(state_of(h).slide, 1u);
}

TEST(Slideshow, TheClockIsTheWholeGuiNotTheMomentTheSlideshowAppeared) {
  // A slideshow first drawn at 37 s changes three seconds later, at 40 s.
  Harness h;
  h.open(slideshow_page(Language::EN));
  h.frame_at(37.2);
  EXPECT_EQ(state_of(h).slide, 1u);
  h.frame_at(39.9);
  EXPECT_EQ(state_of(h).slide, 1u);
  h.frame_at(40.3);
  EXPECT_EQ(state_of(h).slide, 2u);
  h.frame_at(40.8);
  // 40.8 is still second 40, which last_second already holds, so there is no second advance.
  EXPECT_EQ(state_of(h).slide, 2u) << "one advance per second";
}

// One direct call of step_slideshow: the state before, the GUI time passed in, and the whole state
// expected after.
struct ClockCase {
  SlideshowState before;
  double time;
  SlideshowState after;
};

TEST(Slideshow, StepClampsAndTruncatesTheInputTime) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From these cases, last_second becomes the clamped, truncated second, and the slide moves only
  // when that second differs from last_second and is a multiple of 20. 4294967280 is such a
  // multiple just below the clamp.
  const ClockCase cases[] = {
      {{1, 0, true}, 0.0, {1, 0, true}},          // second 0 is where it starts: no advance
      {{1, 5, true}, -3.0, {2, 0, true}},         // negative counts as 0, a multiple of 20
      {{1, 5, true}, nan, {2, 0, true}},          // so does a time that is not a number
      {{3, 0, true}, 20.999, {4, 20, true}},      // truncated, not rounded
      {{3, 0, true}, 19.999, {3, 19, true}},
      {{7, 0, true}, 1e12, {7, 4294967295u, true}},  // clamped to the largest whole second
      {{7, 0, true}, 4294967280.5, {8, 4294967280u, true}},
      {{7, 0, false}, 40.0, {7, 0, false}},       // the clock is not looked at once the user moved it
  };
  for (const ClockCase& c : cases) {
    SlideshowState s = c.before;
    // Both flag arguments are false, so only the time can change the state.
    step_slideshow(s, false, false, c.time);
    EXPECT_EQ(s, c.after) << "at " << c.time << " from slide " << c.before.slide;
  }
}

// --- the keys ---

struct KeyCase {
  SlideshowState before;
  std::vector<Key> pressed;
  std::uint64_t slide;
  bool auto_advance;
};

TEST(Slideshow, KeysStepWithoutWrappingAndStopTheAutomaticAdvance) {
  // Right or L moves forward and Left or H moves back, without wrapping past 1 or 14. auto_advance
  // is cleared only by a key that actually moves the slide, which is why a blocked key leaves it
  // true. Keys in one frame apply in order: on slide 1, Right reaches 2 and Left returns to 1, so
  // the flag is cleared.
  const KeyCase cases[] = {
      {{13, 0, true}, {Key::Right}, 14, false},
      {{13, 0, true}, {Key::L}, 14, false},
      {{14, 0, true}, {Key::Right}, 14, true},  // no wrap; the advance stays as it was
      {{14, 0, true}, {Key::L}, 14, true},
      {{1, 0, true}, {Key::Left}, 1, true},
      {{1, 0, true}, {Key::H}, 1, true},
      {{2, 0, true}, {Key::Left}, 1, false},
      {{2, 0, true}, {Key::H}, 1, false},
      {{5, 0, true}, {Key::Right, Key::Left}, 5, false},  // forward, then back
      {{5, 0, true}, {Key::L, Key::H}, 5, false},
      {{14, 0, true}, {Key::Right, Key::Left}, 13, false},  // forward does nothing on 14, back moves
      {{1, 0, true}, {Key::Right, Key::Left}, 1, false},
      {{8, 0, false}, {Key::Left}, 7, false},
      {{8, 0, true}, {Key::A, Key::Up, Key::Down}, 8, true},  // other keys do nothing
  };
  Harness h;
  h.open(slideshow_page(Language::EN));
  // One frame before the loop, so the page has been drawn once before states are injected.
  h.frame();
  for (const KeyCase& c : cases) {
    state_of(h) = c.before;
    h.frame(keys(c.pressed));
    EXPECT_EQ(state_of(h).slide, c.slide) << "from " << c.before.slide << " with " << c.pressed.size() << " keys";
    EXPECT_EQ(state_of(h).auto_advance, c.auto_advance) << "from " << c.before.slide;
    h.frame();  // the keys are released
  }
}

TEST(Slideshow, AfterAKeyTheClockNoLongerMovesTheSlides) {
  Harness h;
  h.open(slideshow_page(Language::EN));
  // Right moves from slide 1 to 2 and clears auto_advance, so the later multiples of 20 leave the
  // slide where it is.
  h.frame_at(1.0, keys({Key::Right}));
  EXPECT_EQ(state_of(h).slide, 2u);
  for (double t : {20.0, 40.0, 60.0}) {
    h.frame_at(t);
    EXPECT_EQ(state_of(h).slide, 2u) << t;
  }
}

// --- what is drawn ---

const WidgetRecord* label(const Harness& h, std::string_view text) { return h.find(text, "label"); }

TEST(Slideshow, ClickOnDotSevenShowsSlideSevenWithoutPictureAndStopsTheClock) {
  Harness h;
  h.open(slideshow_page(Language::EN));
  h.frame();
  // The dot row has one dot per slide, laid out in a single row, and the dot of the current slide
  // is the selected one.
  std::vector<const WidgetRecord*> dots = widgets_of_kind(h, "slide_dot");
  ASSERT_EQ(dots.size(), 14u);
  EXPECT_TRUE(dots[0]->selected);
  for (std::size_t i = 1; i < dots.size(); ++i) {
    EXPECT_FALSE(dots[i]->selected);
    EXPECT_GT(dots[i]->rect.x0, dots[i - 1]->rect.x0) << "one row, left to right";
    EXPECT_FLOAT_EQ(dots[i]->rect.y0, dots[0]->rect.y0);
  }
  ASSERT_NE(h.find("1.jpg", "image"), nullptr);

  // Clicking the seventh dot (index 6) jumps to slide 7 and stops the clock, as a key would.
  h.click_at(dots[6]->rect.centre());
  EXPECT_EQ(state_of(h).slide, 7u);
  EXPECT_FALSE(state_of(h).auto_advance);
  // Another frame, so the recorder holds the layout drawn for slide 7.
  h.frame();
  EXPECT_TRUE(pictures_drawn(h).empty()) << "slide 7 has no picture";
  SlideText seven = slide_text(SlideTextSet::English, 7);
  const WidgetRecord* title = label(h, seven.title);
  const WidgetRecord* body = label(h, seven.body);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_GT(title->size, kBodySize) << "the title is a heading";
  EXPECT_GE(body->rect.y0, title->rect.y1 + 10) << "10 points of space before the body";
  dots = widgets_of_kind(h, "slide_dot");
  ASSERT_EQ(dots.size(), 14u);
  for (std::size_t i = 0; i < dots.size(); ++i) EXPECT_EQ(dots[i]->selected, i == 6) << i;
  // 100 s is a multiple of 20, yet the slide stays, because auto_advance was cleared by the click.
  h.frame_at(100.0);
  EXPECT_EQ(state_of(h).slide, 7u);
}

TEST(Slideshow, PictureFitsHalfTheWidthAndTheSlideAreaBesideItsTexts) {
  // The pixel sizes of the pictures, used to check that the drawn rectangle keeps each aspect
  // ratio.
  const std::pair<std::uint64_t, Vec2> pictures[] = {
      {1, {2154, 1794}}, {2, {1455, 711}}, {3, {1315, 913}}, {4, {941, 819}},
      {6, {899, 545}},   {8, {2154, 1794}}, {9, {2154, 1794}},
  };
  Harness h;
  h.open(slideshow_page(Language::EN));
  h.frame();
  for (const auto& [slide, pixels] : pictures) {
    state_of(h) = {slide, 0, false};
    h.frame();
    h.frame();
    std::vector<const WidgetRecord*> images = pictures_drawn(h);
    ASSERT_EQ(images.size(), 1u) << slide;
    const WidgetRecord& image = *images[0];
    EXPECT_EQ(image.text, std::to_string(slide) + ".jpg");
    EXPECT_TRUE(image.enabled) << "decoded and shown";
    // The width limit is half of 800 minus 22, which is 389 points.
    const float half = (800 - 22) / 2.0f;
    EXPECT_LE(image.rect.width(), half + 0.01f) << slide;
    EXPECT_LE(image.rect.height(), kSlideAreaHeight + 0.01f) << slide;
    // The fit keeps the aspect ratio and lets the tighter side reach its limit. For slide 2
    // (1455x711), width 389 gives height about 190, so the width limit is reached. For slide 4
    // (941x819), width 389 would need about 339 of height, which is more than 335, so the height
    // is 335 and the width about 385.
    EXPECT_TRUE(std::abs(image.rect.width() - half) < 0.01f || std::abs(image.rect.height() - kSlideAreaHeight) < 0.01f)
        << "scaled to fit: one side reaches its limit (slide " << slide << ")";
    EXPECT_NEAR(image.rect.width() / image.rect.height(), pixels.x / pixels.y, 0.01) << slide;
    const WidgetRecord* title = label(h, slide_text(SlideTextSet::English, slide).title);
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->rect.x0, image.rect.x1) << "the texts sit right of the picture";
    EXPECT_FLOAT_EQ(title->rect.y0, image.rect.y0);
    // The dot row sits below the 335-point slide area and 15 points of space.
    const WidgetRecord* dot = widgets_of_kind(h, "slide_dot").front();
    EXPECT_GE(dot->rect.y0, image.rect.y0 + kSlideAreaHeight + 15);
  }
}

struct LanguageCase {
  Language language;
  SlideTextSet set;
};

TEST(Slideshow, EachLanguageShowsItsTextSet) {
  const LanguageCase cases[] = {
      {Language::DE, SlideTextSet::German},    {Language::EN, SlideTextSet::English},
      {Language::ES, SlideTextSet::English},   {Language::IT, SlideTextSet::English},
      {Language::RU, SlideTextSet::English},   {Language::FR, SlideTextSet::French},
      {Language::JA, SlideTextSet::Japanese},  {Language::KO, SlideTextSet::Korean},
      {Language::ZH, SlideTextSet::SimplifiedChinese},
      // Without slide texts of their own: the English ones.
      {Language::CS, SlideTextSet::English},   {Language::PL, SlideTextSet::English},
      {Language::PTBR, SlideTextSet::English}, {Language::TR, SlideTextSet::English},
      {Language::ZHT, SlideTextSet::English},
  };
  // The table must name every language, so adding a language without a case here fails.
  ASSERT_EQ(std::size(cases), kLanguageCount);
  // Collects every title and body of every set, so that counting matches in a frame shows exactly
  // which slide texts were drawn.
  std::set<std::string_view> every_text;
  for (std::size_t set = 0; set < kSlideTextSetCount; ++set) {
    for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
      SlideText t = slide_text(static_cast<SlideTextSet>(set), slide);
      every_text.insert(t.title);
      every_text.insert(t.body);
    }
  }
  Harness h;
  // Slide 3 with auto_advance off, so the slide cannot change while languages are switched.
  h.open(slideshow_page(Language::EN, {3, 0, false}));
  h.frame();
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(std::string(language_code(c.language)));
    EXPECT_EQ(slide_text_set(c.language), c.set);
    h.page<ShowBody>().head.language = c.language;
    h.frame();
    std::size_t shown = 0;
    for (const WidgetRecord& w : h.recorder().widgets()) shown += every_text.count(w.text);
    SlideText t = slide_text(c.set, 3);
    EXPECT_NE(label(h, t.title), nullptr);
    EXPECT_NE(label(h, t.body), nullptr);
    // Only the current slide's title and body appear, never texts of other slides or other sets.
    EXPECT_EQ(shown, 2u);
    HighlightTexts runs = highlight_texts(3, c.language);
    ASSERT_TRUE(runs.first);
    // The first run group is the title in style 0 (heading) and the body in style 2, which per the
    // text-runs test puts 10 points of space before it. The second group is empty for slide 3.
    EXPECT_EQ(*runs.first, (std::vector<TextRun>{{std::string(t.title), 0}, {std::string(t.body), 2}}));
    EXPECT_FALSE(runs.second);
    EXPECT_NE(h.find("3.jpg", "image"), nullptr) << "the picture shows in every language";
    EXPECT_EQ(widgets_of_kind(h, "slide_dot").size(), 14u);
  }
}

TEST(Slideshow, NoTextsOutsideTheSlides) {
  // Slides are numbered 1 to 14: 0, 15 and the largest value have neither texts nor a picture.
  for (std::uint64_t slide : {std::uint64_t{0}, std::uint64_t{15}, std::numeric_limits<std::uint64_t>::max()}) {
    HighlightTexts runs = highlight_texts(slide, Language::EN);
    EXPECT_FALSE(runs.first) << slide;
    EXPECT_FALSE(runs.second) << slide;
    EXPECT_FALSE(highlight_picture(slide)) << slide;
  }
}

TEST(Slideshow, OutOfRangeSlideDrawsNothingButStillTakesKeys) {
  Harness h;
  h.open(slideshow_page(Language::EN, {0, 0, false}));
  h.frame();
  EXPECT_TRUE(widgets_of_kind(h, "slide_dot").empty());
  EXPECT_TRUE(pictures_drawn(h).empty());
  // Even with nothing drawn, Right still steps slide 0 up to 1.
  h.frame(keys({Key::Right}));
  EXPECT_EQ(state_of(h).slide, 1u);
}

TEST(Slideshow, TextRunsAreDrawnAsTheirStyleSays) {
  Harness h;
  Page<int> page;
  page.current_view = make_view<int>([](int&, PageHead&, Region& region) {
    region.nested(Layout::top_down(), [](Region& column) {
      // The style number picks the spacing before a run: 0 is a heading set larger than body text,
      // 1 adds 5 points, 2 adds 10, and 3 adds nothing. The gaps below are measured against the
      // unstyled gap of style 3.
      show_text_runs(column, {{"heading", 0}, {"five", 1}, {"ten", 2}, {"none", 3}});
    });
    return ViewSlot<int>{};
  });
  h.open(std::move(page));
  h.frame();
  const WidgetRecord* heading = label(h, "heading");
  const WidgetRecord* five = label(h, "five");
  const WidgetRecord* ten = label(h, "ten");
  const WidgetRecord* none = label(h, "none");
  ASSERT_TRUE(heading && five && ten && none);
  EXPECT_GT(heading->size, kBodySize);
  EXPECT_FLOAT_EQ(five->size, kBodySize);
  const float gap_none = none->rect.y0 - ten->rect.y1;
  EXPECT_NEAR(five->rect.y0 - heading->rect.y1, gap_none + 5, 0.01);
  EXPECT_NEAR(ten->rect.y0 - five->rect.y1, gap_none + 10, 0.01);
}

// --- the pictures ---

// The interface's image loader, counting the decodes it makes per URI (an
// entry added to its cache) and the images it hands out.
class CountingLoader final : public ImageLoader {
 public:
  std::string_view id() const override { return inner_.id(); }
  Expected<ImagePoll, LoadError> load(Toolkit& toolkit, std::string_view uri, Vec2 size_hint) override {
    std::size_t before = inner_.byte_size();
    auto result = inner_.load(toolkit, uri, size_hint);
    // A decode is detected by the inner cache growing during the call; a cache hit leaves
    // byte_size unchanged.
    if (inner_.byte_size() > before) ++decodes[std::string(uri)];
    if (result) {
      // Collects the distinct image pointers handed out for each URI. A single pointer means the
      // same decoded image was returned on every frame.
      if (auto* ready = std::get_if<ImageReady>(&*result)) images[std::string(uri)].insert(ready->image.get());
    }
    return result;
  }
  void forget(std::string_view uri) override { inner_.forget(uri); }
  void forget_all() override { inner_.forget_all(); }
  void end_frame(std::uint64_t frame) override { inner_.end_frame(frame); }
  std::size_t byte_size() const override { return inner_.byte_size(); }
  bool has_pending() const override { return inner_.has_pending(); }

  std::map<std::string, int> decodes;
  std::map<std::string, std::set<const ColorImage*>> images;

 private:
  ImageCrateLoader inner_;
};

TEST(Slideshow, EachPictureIsDecodedOnceAndUploadedOnce) {
  Harness h;
  // Slide 5 has no picture, so no picture is loaded before the counting loader is registered.
  h.open(slideshow_page(Language::EN, {5, 0, false}));  // a slide without a picture first
  auto loader = std::make_shared<CountingLoader>();
  h.shell().toolkit().add_image_loader(loader);
  h.frame();
  ASSERT_EQ(h.shell().toolkit().image_loader_count(), 1u) << "the shell uses the loader registered first";
  // Baseline of texture uploads, so only uploads made while the slides are cycled are counted.
  const int textures_before = h.window().commands().textures;
  // Three full rounds over all slides; a second decode or upload in any round would break the
  // counts below.
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
      state_of(h) = {slide, 0, false};
      h.frame();
      h.frame();
    }
  }
  std::size_t pixels_bytes = 0;
  for (const HighlightPicture& picture : highlight_pictures()) {
    SCOPED_TRACE(std::string(picture.name));
    EXPECT_EQ(loader->decodes[std::string(picture.name)], 1);
    ASSERT_EQ(loader->images[std::string(picture.name)].size(), 1u) << "the same image on every frame";
    const ColorImage* image = *loader->images[std::string(picture.name)].begin();
    // Decoded pixels are counted at 4 bytes each, as the lower bound for the cache size.
    pixels_bytes += 4 * std::size_t(image->width) * std::size_t(image->height);
  }
  // Seven pictures over three rounds still give seven textures, one per picture.
  EXPECT_EQ(h.window().commands().textures - textures_before, 7) << "one texture per picture";
  for (const auto& [uri, count] : loader->decodes) EXPECT_EQ(count, 1) << uri << " decoded again";
  EXPECT_GE(loader->byte_size(), pixels_bytes);
}

TEST(Slideshow, PictureTableHasTheSevenJpegsAtTheirSizes) {
  struct Row {
    std::string_view name;
    std::uint64_t slide;
    int width, height;
  };
  const Row rows[] = {{"1.jpg", 1, 2154, 1794}, {"2.jpg", 2, 1455, 711}, {"3.jpg", 3, 1315, 913},
                      {"4.jpg", 4, 941, 819},   {"6.jpg", 6, 899, 545},  {"8.jpg", 8, 2154, 1794},
                      {"9.jpg", 9, 2154, 1794}};
  std::span<const HighlightPicture> pictures = highlight_pictures();
  ASSERT_EQ(pictures.size(), std::size(rows));
  Harness h;
  h.open(slideshow_page(Language::EN));
  h.frame();
  Toolkit& toolkit = h.shell().toolkit();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].name));
    EXPECT_EQ(pictures[i].name, rows[i].name);
    EXPECT_EQ(pictures[i].slide, rows[i].slide);
    // The format is detected from the bytes, not from the name.
    EXPECT_EQ(detect_image_format(pictures[i].data), ImageFormat::Jpeg);
    // Pictures 1, 8 and 9 have the same size, so their bytes are compared to rule out duplicates.
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(std::ranges::equal(pictures[i].data, pictures[j].data))
          << "the same picture as " << rows[j].name;
    }
    // Registers the embedded bytes under the picture's name, so load_image can decode them by that
    // name.
    toolkit.include_bytes(pictures[i].name, pictures[i].data);
    auto loaded = toolkit.load_image(pictures[i].name, {});
    ASSERT_TRUE(loaded);
    auto* ready = std::get_if<ImageReady>(&*loaded);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->image->width, rows[i].width);
    EXPECT_EQ(ready->image->height, rows[i].height);
  }
  const std::uint64_t without[] = {5, 7, 10, 11, 12, 13, 14};
  for (std::uint64_t slide : without) EXPECT_FALSE(highlight_picture(slide)) << slide;
}

// --- the texts ---

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
// Unicode ranges: Hiragana and Katakana, CJK Unified Ideographs, and precomposed Hangul syllables.
bool kana(char32_t c) { return in(c, 0x3040, 0x30FF); }
bool han(char32_t c) { return in(c, 0x4E00, 0x9FFF); }
bool hangul(char32_t c) { return in(c, 0xAC00, 0xD7A3); }

TEST(SlideTexts, AllTextsAreThereInTheirOwnScript) {
  std::set<std::string_view> seen;
  for (std::size_t index = 0; index < kSlideTextSetCount; ++index) {
    auto set = static_cast<SlideTextSet>(index);
    for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
      SlideText t = slide_text(set, slide);
      for (std::string_view text : {t.title, t.body}) {
        SCOPED_TRACE("set " + std::to_string(index) + " slide " + std::to_string(slide) + ": " + std::string(text));
        ASSERT_FALSE(text.empty());
        EXPECT_FALSE(check_utf8(text).has_value()) << "valid UTF-8";
        // Texts are unique across all sets, not only within one set.
        EXPECT_TRUE(seen.insert(text).second) << "each text once";
        std::vector<char32_t> cps = code_points(text);
        for (char32_t c : cps) EXPECT_GE(c, 0x20u) << "no control characters";
        auto any = [&](auto pred) { return std::any_of(cps.begin(), cps.end(), pred); };
        switch (set) {
          case SlideTextSet::German:
          case SlideTextSet::English:
          case SlideTextSet::French:
            // A Latin text has no code point at or above 0x3000, where the CJK symbol and script
            // blocks begin.
            EXPECT_FALSE(any([](char32_t c) { return c >= 0x3000; })) << "a Latin text";
            break;
          case SlideTextSet::Japanese: EXPECT_TRUE(any(kana)) << "Japanese writing"; break;
          case SlideTextSet::Korean:
            EXPECT_TRUE(any(hangul)) << "Hangul";
            EXPECT_FALSE(any(kana));
            break;
          case SlideTextSet::SimplifiedChinese:
            EXPECT_TRUE(any(han)) << "Chinese characters";
            EXPECT_FALSE(any(kana));
            EXPECT_FALSE(any(hangul));
            break;
        }
      }
    }
  }
  // 6 sets times 14 slides times 2 texts gives 168 distinct texts.
  EXPECT_EQ(seen.size(), 168u);
}

TEST(SlideTexts, TheSetsOfTheLatinLanguagesDiffer) {
  // German and French are not the English texts copied.
  for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
    EXPECT_NE(slide_text(SlideTextSet::German, slide).body, slide_text(SlideTextSet::English, slide).body);
    EXPECT_NE(slide_text(SlideTextSet::French, slide).body, slide_text(SlideTextSet::English, slide).body);
  }
  // The German and French first bodies must contain their accented letters, so they are not ASCII
  // copies of the English text.
  EXPECT_NE(slide_text(SlideTextSet::German, 1).body.find("ö"), std::string_view::npos);
  EXPECT_NE(slide_text(SlideTextSet::French, 1).body.find("é"), std::string_view::npos);
}

// --- the glyphs ---

TEST(SlideTexts, TheAtlasOfEachLanguageHoldsItsSlideTextsAndNoSlideRebuildsIt) {
  // For each language, after two frames the font atlas must already hold a glyph for every code
  // point of that language's slide texts. Drawing all slides afterwards must not rebuild it.
  for (Language language : {Language::JA, Language::KO, Language::ZH, Language::DE, Language::FR}) {
    SCOPED_TRACE(std::string(language_code(language)));
    Harness h;
    h.open(slideshow_page(language));
    h.frame();
    h.frame();
    FontAtlas& atlas = h.shell().toolkit().fonts();
    int missing = 0;
    for (char32_t c : code_points(slide_texts_of(language))) {
      // Only the first four missing glyphs are reported; the total is checked after the loop.
      if (!atlas.drawing_font("", c) && ++missing < 5) ADD_FAILURE() << "no glyph for U+" << std::hex << unsigned(c);
    }
    EXPECT_EQ(missing, 0);
    const int uploads = h.window().commands().fonts_changed;
    for (std::uint64_t slide = 1; slide <= kSlideCount; ++slide) {
      state_of(h) = {slide, 0, false};
      h.frame();
      h.frame();
    }
    // An unchanged fonts_changed count means no slide needed a glyph that was missing from the
    // atlas.
    EXPECT_EQ(h.window().commands().fonts_changed, uploads) << "every slide drawn from the atlas as built";
    EXPECT_FALSE(atlas.pending());
  }
}

}  // namespace
}  // namespace installer::gui
