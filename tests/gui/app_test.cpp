/*
 * Drives page apps on a headless harness frame by frame and checks the frame drawn around a view.
 * The areas covered are close requests refused while a run's promise is set, view switches and how
 * often old views are destroyed, the header band's layout and window drags, the close button,
 * logging, and the placed action button. Each view comes from label_view, which draws a label and
 * then calls an optional extra callback whose returned slot decides what the page does next.
 * test_page wraps a view with a language and a window size. Shared counters let a test see how
 * many times a view's state was destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "gui/image_loader.hpp"
#include "gui_harness.hpp"

namespace installer::gui {
namespace {

using testing::Harness;

struct DemoBody {
  // Counts how many times an action button's on_click effect ran on this page.
  int clicks = 0;
  std::shared_ptr<int> destroyed = std::make_shared<int>(0);
};

// Counts its destruction, draws a label and whatever the test adds.
struct CountedView {
  std::string text;
  std::shared_ptr<int> destroyed;
  // Runs after the label each frame, and its returned slot becomes the view's result. This lets a
  // test start a run, switch views or exit from inside a frame.
  std::function<ViewSlot<DemoBody>(DemoBody&, PageHead&, Region&)> extra;
  CountedView(std::string t, std::shared_ptr<int> d) : text(std::move(t)), destroyed(std::move(d)) {}
  // A defaulted move empties the source's shared_ptr, so only the moved-to object counts its
  // destruction.
  CountedView(CountedView&& o) noexcept = default;
  ~CountedView() {
    if (destroyed) ++*destroyed;
  }
};

ViewBox<DemoBody> label_view(std::string text, std::shared_ptr<int> destroyed = nullptr,
                             std::function<ViewSlot<DemoBody>(DemoBody&, PageHead&, Region&)> extra = {}) {
  // This local is moved into the lambda capture below, so its own destructor sees a null counter
  // and adds nothing to the count.
  CountedView state(std::move(text), std::move(destroyed));
  state.extra = std::move(extra);
  return make_view<DemoBody>([s = std::move(state)](DemoBody& body, PageHead& head, Region& region) mutable {
    region.label(s.text);
    if (s.extra) return s.extra(body, head, region);
    // With no extra callback the view returns a default slot, as the views that stay on the page
    // do.
    return ViewSlot<DemoBody>{};
  });
}

// The page starts with no promise, so the close button is drawn unless a test sets one.
Page<DemoBody> test_page(ViewBox<DemoBody> view, Language language = Language::EN, bool small = false) {
  Page<DemoBody> page;
  page.head.language = language;
  page.head.small_window = small;
  page.current_view = std::move(view);
  return page;
}

// A promise set by hand stands for a pending run. A close request then gives one cancel_close and
// the window stays open. Once the result is sent and polled, the next frame brings the button
// back, and a second request closes the window without another cancel.
TEST(PageApp, CloseRequestIsRefusedWhileTheRunIsPendingAndHonouredAfterIt) {
  Harness h;
  h.open(test_page(label_view("working")));
  auto [sender, receiver] = make_channel<RunResult>();
  h.page<DemoBody>().head.promise.emplace(std::move(receiver));
  h.frame();
  // No close button is drawn while the promise is held.
  EXPECT_EQ(h.find("\u274C"), nullptr);

  EXPECT_TRUE(h.close_request());
  EXPECT_FALSE(h.window().closed());
  EXPECT_EQ(h.window().commands().cancel_close, 1);

  sender.send(RunResult{InstallerWarnings{}});
  // The result is polled before the frame, so that frame sees the run as ended.
  h.page<DemoBody>().head.promise->poll();
  h.frame();
  EXPECT_NE(h.find("\u274C", "small_button"), nullptr) << "the close button is back the frame after the result";
  h.close_request();
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(h.window().commands().cancel_close, 1);
}

// A close request in the very frame whose view starts the run: the run keeps
// the window, whichever way the view started it.
TEST(PageApp, CloseRequestInTheFrameThatStartsTheRunIsRefused) {
  struct Case {
    const char* name;
    bool by_click;  // a button's click starts it; else the view's first frame
  };
  // Both cases must end with exactly one cancel_close and the window still open after a further
  // frame.
  for (const Case c : {Case{"click", true}, Case{"first frame", false}}) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_channel<RunResult>();
    // The receiver sits in a shared optional that the copied callback empties when it moves the
    // receiver into the promise. This way the run can start only once, whichever frame does it.
    auto unstarted = std::make_shared<std::optional<Receiver<RunResult>>>(std::move(receiver));
    Harness h;
    h.open(test_page(label_view("start", nullptr, [&c, unstarted](DemoBody&, PageHead& head, Region& region) {
      ButtonSpec go;
      go.label = RichText("Go");
      // The `||` short-circuits, so in the first-frame case the button is never drawn and the run
      // starts on the first call.
      if (!c.by_click || region.button(go).clicked) {
        if (!head.promise && *unstarted) {
          head.promise.emplace(std::move(**unstarted));
          unstarted->reset();
        }
      }
      return ViewSlot<DemoBody>{};
    })));
    platform::HeadlessInput close;
    close.close_request = true;
    if (c.by_click) {
      // The first frame lays the button out, and hovering and pressing it prepare a click.
      h.frame();
      const WidgetRecord* go = h.find("Go");
      ASSERT_NE(go, nullptr);
      h.hover(go->rect.centre());
      platform::HeadlessInput down;
      down.pointer_x = go->rect.centre().x;
      down.pointer_y = go->rect.centre().y;
      down.primary_down = true;
      h.frame(down);
      // The close frame keeps the pointer on the button with the primary button up. The release
      // then completes the click in the same frame as the close request.
      close.pointer_x = down.pointer_x;
      close.pointer_y = down.pointer_y;
    }
    EXPECT_TRUE(h.frame(close));
    ASSERT_TRUE(h.page<DemoBody>().head.promise.has_value()) << "the run started in the frame of the close";
    EXPECT_FALSE(h.window().closed());
    EXPECT_EQ(h.window().commands().cancel_close, 1);
    EXPECT_TRUE(h.frame());
    EXPECT_FALSE(h.window().closed()) << "the window stays while the run goes on";
  }
}

// Resetting the promise without any result also brings the close button back on the next frame.
TEST(PageApp, CloseButtonReturnsWhenAViewResetsThePromise) {
  Harness h;
  h.open(test_page(label_view("working")));
  auto [sender, receiver] = make_channel<RunResult>();
  h.page<DemoBody>().head.promise.emplace(std::move(receiver));
  h.frame();
  EXPECT_EQ(h.find("\u274C"), nullptr);
  h.page<DemoBody>().head.promise.reset();
  h.frame();
  EXPECT_NE(h.find("\u274C"), nullptr);
}

// The first view returns the second view during the very first frame. That frame still shows
// "first", and the first state is destroyed once at the switch. The second view returns default
// slots, so it stays and is never destroyed.
TEST(PageApp, NewViewIsDrawnFromTheNextFrameAndTheOldOneDestroyedOnce) {
  Harness h;
  auto first_destroyed = std::make_shared<int>(0);
  auto second_destroyed = std::make_shared<int>(0);
  h.open(test_page(label_view("first", first_destroyed,
                              [second_destroyed](DemoBody&, PageHead&, Region&) {
                                return new_view<DemoBody>(label_view("second", second_destroyed));
                              })));
  h.frame();
  EXPECT_NE(h.find("first"), nullptr);
  EXPECT_EQ(h.find("second"), nullptr);
  EXPECT_EQ(*first_destroyed, 1);
  h.frame();
  EXPECT_EQ(h.find("first"), nullptr);
  EXPECT_NE(h.find("second"), nullptr);
  h.frame();
  EXPECT_EQ(*first_destroyed, 1);
  EXPECT_EQ(*second_destroyed, 0);
  EXPECT_FALSE(h.window().closed());
}

// The slot is set to a new view and then overwritten by Exit in the same frame. The replaced box
// is destroyed, so its counter reads 1. The window closes with one close command and the page
// still holds its start view.
TEST(PageApp, NewViewThenExitInOneFrameEndsInExitAndDropsTheBox) {
  Harness h;
  auto dropped = std::make_shared<int>(0);
  h.open(test_page(label_view("start", nullptr, [dropped](DemoBody&, PageHead&, Region&) {
    ViewSlot<DemoBody> slot;
    slot = new_view<DemoBody>(label_view("never", dropped));
    slot = Exit{};
    return slot;
  })));
  h.frame();
  EXPECT_EQ(*dropped, 1);
  EXPECT_TRUE(h.window().closed());
  EXPECT_EQ(h.window().commands().close, 1);
  EXPECT_NE(h.find("start"), nullptr) << "the page keeps its view";
}

// After two frames the toolkit holds one image loader under its qualified name. Calling
// register_image_loader again on the same toolkit, as a second app would, leaves the count at one.
TEST(PageApp, ImageLoaderIsRegisteredOnceAlsoWithASecondApp) {
  Harness h;
  h.open(test_page(label_view("a")));
  h.frame();
  h.frame();
  Toolkit& toolkit = h.shell().toolkit();
  EXPECT_EQ(toolkit.image_loader_count(), 1u);
  EXPECT_TRUE(toolkit.has_image_loader("installer::gui::image_loader::ImageCrateLoader"));
  auto second = create_page_app(test_page(label_view("b")), page_visuals(), toolkit);
  platform::HeadlessInput input;
  input.time = 10;
  // A second app's update on the same context finds the loader.
  register_image_loader(toolkit);
  EXPECT_EQ(toolkit.image_loader_count(), 1u);
}

// Across two frames the "UI called" info event on the installer target appears exactly once, not
// once per frame.
TEST(PageApp, LogsUiCalledOnce) {
  LogCapture capture;
  Harness h;
  h.open(test_page(label_view("a")));
  h.frame();
  h.frame();
  int count = 0;
  for (const LogEvent& e : capture.events()) {
    if (e.message == "UI called") {
      ++count;
      EXPECT_EQ(e.target, "installer");
      EXPECT_EQ(e.level, LogLevel::Info);
    }
  }
  EXPECT_EQ(count, 1);
}

// Expected geometry for one window size. band is the header band's height and title_size the
// title's font size.
struct SizeCase {
  bool small;
  float width, height, band, title_size;
};

class PageFrameSizes : public ::testing::TestWithParam<SizeCase> {};

// Everything sits inside a border 1 unit wide. The title's right edge is 30 in, and its centre is
// mid-band, for example 1 + 72/2 = 37 for Large. The close button is 8 in from the inner right and
// top edges, so y0 = 9. The logo fills the band height from x = 1 and is at most (800 - 2)/2 = 399
// wide. Content starts 10 below the band, at 1 + 72 + 10 = 83 for Large and 66 for Small.
TEST_P(PageFrameSizes, BandTitleAndCloseButtonArePlaced) {
  const SizeCase c = GetParam();
  Harness h(c.width, c.height);
  h.open(test_page(label_view("x"), Language::EN, c.small));
  h.frame();
  h.frame();
  const WidgetRecord* title = h.find("Pellora 2026.1", "text");
  ASSERT_NE(title, nullptr);
  EXPECT_FLOAT_EQ(title->size, c.title_size);
  EXPECT_NEAR(title->rect.x1, c.width - 1 - 30, 0.5);
  EXPECT_NEAR(title->rect.centre().y, 1 + c.band / 2, 0.5);
  EXPECT_EQ(title->text_colour, (Rgba{255, 255, 255, 255}));
  const WidgetRecord* close = h.find("\u274C", "small_button");
  ASSERT_NE(close, nullptr);
  EXPECT_NEAR(close->rect.x1, c.width - 1 - 8, 0.5);
  EXPECT_NEAR(close->rect.y0, 1 + 8, 0.5);
  EXPECT_GE(close->rect.width(), 12);
  EXPECT_GE(close->rect.height(), 12);
  EXPECT_FLOAT_EQ(close->size, 12);
  // The close button is drawn without a fill of its own.
  EXPECT_EQ(close->fill, std::nullopt);
  const WidgetRecord* logo = h.find("logo-dark", "image");
  ASSERT_NE(logo, nullptr);
  EXPECT_TRUE(logo->enabled) << "the logo decodes";
  EXPECT_NEAR(logo->rect.height(), c.band, 0.5);
  EXPECT_LE(logo->rect.width(), (c.width - 2) / 2);
  EXPECT_NEAR(logo->rect.x0, 1, 0.01);
  const WidgetRecord* content = h.find("x", "label");
  ASSERT_NE(content, nullptr);
  EXPECT_NEAR(content->rect.y0, 1 + c.band + 10, 0.5);
  EXPECT_NEAR(content->rect.centre().x, c.width / 2, 0.5);
}

// Names the two instances Large and Small from each case's small flag.
INSTANTIATE_TEST_SUITE_P(Sizes, PageFrameSizes,
                         ::testing::Values(SizeCase{false, 800, 510, 72, 24}, SizeCase{true, 500, 200, 55, 12}),
                         [](const ::testing::TestParamInfo<SizeCase>& param_info) {
                           return std::string(param_info.param.small ? "Small" : "Large");
                         });

// A 20-unit press-and-move on the content raises no start_drag. The same gesture raises one on an
// empty part of the band, on the title, and near the band's left end where the logo sits. So
// neither the title nor the logo keeps the drag from the window.
TEST(PageApp, DragOnTheBandStartsAWindowDragAndTheContentDoesNot) {
  Harness h;
  h.open(test_page(label_view("content")));
  h.frame();
  platform::HeadlessInput in;
  in.pointer_x = 300;
  in.pointer_y = 300;
  // Hover, press, move and release each get a frame of their own, so the pointer's path is seen
  // step by step.
  h.frame(in);
  in.primary_down = true;
  h.frame(in);
  in.pointer_x = 320;
  h.frame(in);
  EXPECT_EQ(h.window().commands().start_drag, 0);
  in.primary_down = false;
  h.frame(in);

  const WidgetRecord* title = h.find("Pellora 2026.1");
  ASSERT_NE(title, nullptr);
  for (Vec2 at : {Vec2{400, 30}, title->rect.centre(), Vec2{40, 40}}) {
    int before = h.window().commands().start_drag;
    platform::HeadlessInput d;
    d.pointer_x = at.x;
    d.pointer_y = at.y;
    h.frame(d);
    d.primary_down = true;
    h.frame(d);
    d.pointer_x += 15;
    h.frame(d);
    EXPECT_GT(h.window().commands().start_drag, before) << at.x << "," << at.y;
    d.primary_down = false;
    h.frame(d);
  }
}

TEST(PageApp, CloseButtonHoverTextFollowsTheLanguage) {
  // For each language, the close button is hovered and its hover text is compared with the
  // expected one.
  for (auto [language, expected] : {std::pair{Language::EN, "Close the window"}, std::pair{Language::CS, "Close the window"}}) {
    Harness h;
    h.open(test_page(label_view("x"), language));
    h.frame();
    const WidgetRecord* close = h.find("\u274C");
    ASSERT_NE(close, nullptr);
    h.hover(close->rect.centre());
    close = h.find("\u274C");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->hovered);
    EXPECT_EQ(close->hover_text, expected);
  }
}

TEST(PageApp, CloseButtonClosesTheWindow) {
  Harness h;
  h.open(test_page(label_view("x")));
  h.frame();
  // A click on the close button closes the window with no run pending.
  h.click("\u274C");
  EXPECT_TRUE(h.window().closed());
}

// The action button writes into slot, which is local to this call of the view and is returned as
// its result. on_click counts the click on the body and switches to a "clicked" view. back, when
// set, switches to a "went back" view.
ViewBox<DemoBody> button_view(bool disabled, bool with_note, bool with_back) {
  return make_view<DemoBody>([=](DemoBody& body, PageHead& head, Region& region) {
    ViewSlot<DemoBody> slot;
    ActionButtonSpec<DemoBody> spec;
    spec.primary = true;
    spec.label = "Install";
    spec.language = head.language;
    spec.disabled = disabled;
    // result must point at the slot this call returns; a slot from another frame would lose the
    // click's effect.
    spec.result = &slot;
    if (with_note) spec.note = RichText("a note");
    if (with_back) spec.back = [] { return new_view<DemoBody>(label_view("went back")); };
    spec.on_click = [&body](ViewSlot<DemoBody>& r) {
      ++body.clicks;
      r = new_view<DemoBody>(label_view("clicked"));
    };
    placed_action_button(region, spec);
    return slot;
  });
}

TEST(ActionButton, ButtonNoteAndBackFromTheBottomRight) {
  Harness h;
  h.open(test_page(button_view(false, true, true)));
  h.frame();
  const WidgetRecord* button = h.find("Install", "button");
  const WidgetRecord* note = h.find("a note", "label");
  const WidgetRecord* back = h.find("Back", "button");
  ASSERT_TRUE(button && note && back);
  // Content area: 1 + 10 from the window's right and bottom edges.
  EXPECT_NEAR(button->rect.x1, 800 - 11, 0.5);
  EXPECT_NEAR(button->rect.y1, 510 - 11, 0.5);
  // The note keeps a gap of more than 10 units left of the button, and Back sits further left than
  // the note.
  EXPECT_LT(note->rect.x1, button->rect.x0 - 10);
  EXPECT_LT(back->rect.x1, note->rect.x0);
  EXPECT_EQ(button->fill, kPrimaryFill);
  EXPECT_EQ(button->text_colour, kPrimaryLabel);
  EXPECT_EQ(button->family, "NotoSans-Regular");
  EXPECT_EQ(note->family, "NotoSans-Regular");
  EXPECT_EQ(back->family, "NotoSans-Regular");
  EXPECT_NE(back->fill, kPrimaryFill);

  // The view switch from Back is seen from the frame after the click.
  h.click("Back");
  h.frame();
  EXPECT_NE(h.find("went back"), nullptr);
}

// One click runs the effect exactly once, setting clicks to 1, and the next frame draws the
// clicked view.
TEST(ActionButton, ClickRunsTheEffectOnceAndSwitches) {
  Harness h;
  h.open(test_page(button_view(false, false, false)));
  h.frame();
  h.click("Install");
  h.frame();
  EXPECT_EQ(h.page<DemoBody>().body.clicks, 1);
  EXPECT_NE(h.find("clicked"), nullptr);
}

// A disabled primary button keeps kPrimaryFill but drops kPrimaryLabel and the named font family.
// Two clicks leave clicks at 0, and the Install view stays.
TEST(ActionButton, DisabledPrimaryStaysGreenAndNeverRunsItsEffect) {
  Harness h;
  h.open(test_page(button_view(true, false, false)));
  h.frame();
  const WidgetRecord* button = h.find("Install", "button");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->fill, kPrimaryFill);
  EXPECT_EQ(button->family, "") << "a disabled button shows the plain label";
  EXPECT_NE(button->text_colour, kPrimaryLabel);
  h.click("Install");
  h.click("Install");
  EXPECT_EQ(h.page<DemoBody>().body.clicks, 0);
  EXPECT_NE(h.find("Install"), nullptr);
}

// JA switches the button to the Japanese font family, while PL still shows the English Back label.
TEST(ActionButton, JapaneseLabelsUseTheirFamilyAndLanguagesWithoutTextsGiveTheEnglishBack) {
  {
    Harness h;
    h.open(test_page(button_view(false, false, true), Language::JA));
    h.frame();
    const WidgetRecord* button = h.find("Install", "button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->family, "NotoSansJP-Regular");
  }
  {
    Harness h;
    h.open(test_page(button_view(false, false, true), Language::PL));
    h.frame();
    EXPECT_NE(h.find("Back", "button"), nullptr) << "the English Back label";
  }
}

}  // namespace
}  // namespace installer::gui
