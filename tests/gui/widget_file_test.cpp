// The widget file: one line per widget of a frame, rewritten whole only when
// the frame's widgets changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/custom_button.hpp"
#include "gui/widget_file.hpp"
#include "gui_harness.hpp"
#include "support/bounded_wait.hpp"
#include "support/fresh_machine.hpp"
#include "support/non_regular_files.hpp"
#include "support/temp_dir.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; if the file is missing, the stream fails to open and the
// result is an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The label holds a real tab so the test can see how a written line escapes it; on starts true so
// the switch's last field reads 1.
struct Body {
  std::string label = "a\tb";
  bool on = true;
};

Page<Body> page() {
  Page<Body> p;
  // The view draws three widgets in order: the label, a disabled "Exit" button and a switch bound
  // to body.on. It returns an empty ViewSlot.
  p.current_view = make_view<Body>([](Body& body, PageHead&, Region& region) {
    region.label(body.label);
    ButtonSpec off;
    off.label = RichText("Exit");
    off.enabled = false;
    region.button(off);
    toggle_switch(region, "switch", body.on);
    return ViewSlot<Body>{};
  });
  return p;
}

// Splits text at each newline and reports whether any one line both begins with start and ends
// with end, so the tests can skip the coordinate fields in the middle. For the last piece with no
// newline, stop is npos, substr takes the rest, and at jumps to the end so the loop stops.
bool has_line_starting(const std::string& text, const std::string& start, const std::string& end) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t stop = text.find('\n', at);
    const std::string line = text.substr(at, stop - at);
    if (line.starts_with(start) && line.ends_with(end)) return true;
    at = stop == std::string::npos ? text.size() : stop + 1;
  }
  return false;
}

TEST(WidgetFile, OneLinePerWidget) {
  testing::Harness h;
  h.open(page());
  h.frame();
  const std::string text = widget_file_text(h.recorder());
  // Each line holds the kind, role and text, four coordinates, then two flags; the tab inside the
  // label comes out as backslash-t. The Exit line ends 0 0 because that button is disabled, and
  // the switch line ends 1 1 because the switch is enabled and on.
  EXPECT_TRUE(has_line_starting(text, "label\tlabel\ta\\tb\t", "\t1\t0")) << text;
  EXPECT_TRUE(has_line_starting(text, "button\tbutton\tExit\t", "\t0\t0")) << text;
  EXPECT_TRUE(has_line_starting(text, "toggle_switch\tcheckbox\tswitch\t", "\t1\t1")) << text;
  // page() builds no small_button, so this line comes from what the harness draws around the page.
  EXPECT_TRUE(has_line_starting(text, "small_button\tbutton\t\u274C\t", "\t1\t0")) << text;
  const WidgetRecord* close = h.find("\u274C");
  ASSERT_NE(close, nullptr);
  // Coordinates are written rounded to whole numbers, in the order x0 y0 x1 y1, and each line ends
  // with a newline.
  const std::string coordinates = std::to_string(std::lround(close->rect.x0)) + "\t" +
                                  std::to_string(std::lround(close->rect.y0)) + "\t" +
                                  std::to_string(std::lround(close->rect.x1)) + "\t" +
                                  std::to_string(std::lround(close->rect.y1));
  EXPECT_NE(text.find("\u274C\t" + coordinates + "\t1\t0\n"), std::string::npos) << text;
}

TEST(WidgetFile, RewrittenOnlyWhenTheWidgetsChange) {
  installer::testing::TempDir dir;
  const fs::path file = dir.path() / "widgets.txt";
  Recorder recorder;
  int frames = 0;
  platform::HeadlessWindow window(800, 510);
  WidgetFile widgets(file);
  // after_frame runs inside the window's per-frame callback, so each window.frame call both counts
  // a frame and hands the recorder to the file.
  window.open(toolkit_window_app([](Toolkit& toolkit) { return create_page_app(page(), page_visuals(), toolkit); },
                                 &recorder, [&](const Recorder& r) {
                                   ++frames;
                                   widgets.after_frame(r);
                                 }));
  platform::HeadlessInput input;
  input.time = 1;
  window.frame(input);
  EXPECT_EQ(frames, 1);
  const std::string first = read_text(file);
  EXPECT_EQ(first, widget_file_text(recorder));
  // Counting the directory entries checks that writing the file leaves nothing else in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no file left beside it";

  // Deleting the file makes any second write visible: if the unchanged frame rewrote it, the file
  // would reappear.
  fs::remove(file);
  input.time = 2;
  window.frame(input);
  EXPECT_FALSE(fs::exists(file)) << "the same widgets are not written again";

  // Reaches the running PageApp through the shell the toolkit wraps it in, so the label can be
  // changed between frames.
  auto& app = static_cast<PageApp<Body>&>(static_cast<ToolkitShell*>(window.app())->app());
  app.page().body.label = "changed";
  input.time = 3;
  window.frame(input);
  // The changed label gives a different set of widget lines, so this frame writes the file again.
  EXPECT_NE(read_text(file).find("label\tlabel\tchanged\t"), std::string::npos);
  EXPECT_EQ(frames, 3);
}

// The file is named from outside: a pipe, a socket or a folder at its name
// stays as it is and is neither waited on nor written, and a link there is
// never written through.
TEST(WidgetFile, LeavesWhatIsNotARegularFile) {
  installer::testing::TempDir dir;
  const installer::testing::SpecialNames names(dir.path());
  testing::Harness h;
  h.open(page());
  h.frame();
  // Each case names one kind of entry that is not a regular file, and the same recorded frame is
  // offered to a new WidgetFile at each of them.
  for (const auto& c : names.cases()) {
    SCOPED_TRACE(c.name);
    WidgetFile widgets(c.path);
    EXPECT_TRUE(installer::testing::returns_without_waiting_on(std::vector<fs::path>{c.path},
                                                               [&] { widgets.after_frame(h.recorder()); }));
    names.expect_unchanged(c);
  }
}

// Each ScopedEnv sets or clears the variable only until its block ends, so the three cases do not
// see each other's values.
TEST(WidgetFile, OnlyWhenTheEnvironmentNamesAFile) {
  {
    installer::testing::ScopedEnv unset(std::string(kWidgetFileVariable), std::nullopt);
    EXPECT_FALSE(WidgetFile::from_environment());
  }
  {
    installer::testing::ScopedEnv empty(std::string(kWidgetFileVariable), "");
    EXPECT_FALSE(WidgetFile::from_environment());
  }
  installer::testing::ScopedEnv set(std::string(kWidgetFileVariable), "/tmp/w");
  auto named = WidgetFile::from_environment();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->path(), fs::path("/tmp/w"));
}

}  // namespace
}  // namespace installer::gui
