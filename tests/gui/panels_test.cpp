// The failure details, the log-file row, the support link and the licence
// texts on a headless window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/panels.hpp"
#include "gui_harness.hpp"
#include "platform/shell_execute.hpp"
#include "support/fresh_machine.hpp"
#include "support/scripted_program.hpp"

namespace installer::gui {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

// The colour handed to every panel as its error colour; the checks compare the first item's text
// colour with it.
constexpr Rgba kError{216, 41, 47, 255};

// The body of a test page: it runs a panel-drawing callback inside a top-down column and keeps two
// heights, so that after minus top gives the panel's height plus one item spacing.
struct PanelBody {
  std::function<void(Region&, PageHead&)> draw;
  float top = 0;     // where the panel began
  float after = 0;   // where the item after it began
};

// Builds a page whose view nests a top-down column, notes where the column starts, calls draw,
// then allocates a 1x1 hover item to learn where the next item would begin. It uses English and no
// log file unless told otherwise.
Page<PanelBody> panel_page(std::function<void(Region&, PageHead&)> draw, Language language = Language::EN,
                           fs::path log_file = {}) {
  Page<PanelBody> page;
  page.head.language = language;
  page.head.log_file = std::move(log_file);
  page.body.draw = std::move(draw);
  page.current_view = make_view<PanelBody>([](PanelBody& body, PageHead& head, Region& region) {
    region.nested(Layout::top_down(), [&](Region& column) {
      // Read before draw runs, so top is the column's start and not a point after the panel's own
      // allocations.
      body.top = column.available_rect().y0;
      body.draw(column, head);
      // This 1x1 allocation stands in for the item after the panel; its y0 already includes the
      // item spacing, which is why the height checks add 3 points.
      body.after = column.allocate({1, 1}, Sense::Hover).rect.y0;
    });
    return ViewSlot<PanelBody>{};
  });
  return page;
}

std::vector<std::string> lines(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

// The texts of the widgets drawn, in order, without the page frame's.
std::vector<std::string> texts(const Harness& h) {
  std::vector<std::string> out;
  for (const WidgetRecord& w : h.recorder().widgets()) {
    // Images, small buttons and the page frame's title are dropped, so only the panel's own texts
    // remain, in the order they were drawn.
    if (w.kind == "image" || w.kind == "small_button" || w.text == "Pellora 2026.1") continue;
    out.push_back(w.text);
  }
  return out;
}

TEST(FailedCommandPanel, FormsAndTheirFixedHeight) {
  struct Case {
    const char* what;
    ErrorDetails details;
    std::vector<std::string> shown;
    std::vector<std::string> processes;  // uninstall form when not empty
  };
  // forty_shown is what the forty-line message must show: the heading, then each line with a
  // bullet and a space in front.
  const std::vector<std::string> forty = lines(40);
  std::vector<std::string> forty_shown = {"Problems with Windows Restart Manager"};
  for (const auto& l : forty) forty_shown.push_back("\u2022 " + l);
  const Case cases[] = {
      {"command",
       ErrorDetails::Command{"helper.exe /quiet", "-1603"},
       {"The following command could not be executed successfully:", "\u2022 helper.exe /quiet", "Error code: -1603"},
       {}},
      {"one line", ErrorDetails::Message{{"line 0"}, 45}, {"Problems with Windows Restart Manager", "\u2022 line 0"}, {}},
      {"forty lines", ErrorDetails::Message{forty, 45}, forty_shown, {}},
      {"no message", ErrorDetails::Message{{"only"}, kNoMessage}, {"\u2022 only"}, {}},
      {"corrupted", ErrorDetails::Corrupted{{"reason"}, 46}, {"The installation is corrupted", "\u2022 reason"}, {}},
      {"uninstall form",
       ErrorDetails::Message{{"C:\\x could not be deleted"}, 106},
       {"The following directories could not be modified:", "\u2022 C:\\x could not be deleted",
        "Please close the following processes and try again:", "\u2022 a.exe", "\u2022 b.exe"},
       {"a.exe", "b.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // Forms without processes call the short overload; the uninstall form also passes the process
    // names and the language a second time.
    h.open(panel_page([&](Region& region, PageHead& head) {
      if (c.processes.empty()) {
        failed_command_panel(region, c.details, kError, head.language);
      } else {
        failed_command_panel(region, c.details, kError, head.language, c.processes, head.language);
      }
    }));
    h.frame();
    h.frame();
    EXPECT_EQ(texts(h), c.shown);
    const PanelBody& body = h.page<PanelBody>().body;
    // The height is fixed at 290 + 3 = 293 points whatever the form, including the forty-line case
    // whose text is taller than that.
    EXPECT_NEAR(body.after - body.top, 290 + 3, 0.01) << "290 points high and the item spacing";
    const WidgetRecord* first = h.find(c.shown.front());
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->rect.y0, body.top, 0.01) << "the first item starts the panel";
    EXPECT_EQ(first->text_colour, kError);
    if (!c.processes.empty()) {
      // In the uninstall form, shown[1] is the last directory line and shown[2] is the heading of
      // the process list.
      const WidgetRecord* last_line = h.find(c.shown[1]);
      const WidgetRecord* heading = h.find(c.shown[2]);
      // The item spacing of 3 points and the 10 points of space.
      EXPECT_NEAR(heading->rect.y0 - last_line->rect.y1, 13, 0.01);
      // The process names are drawn in the small text size.
      EXPECT_EQ(h.find("\u2022 a.exe")->size, kSmallSize);
    }
    // The forty lines scroll inside the panel: the last one lies below it.
    if (c.shown.size() > 40) {
      // body.top + 290 is the panel's bottom edge, so a last line starting below it lies outside
      // the visible part.
      EXPECT_GT(h.find(c.shown.back())->rect.y0, body.top + 290);
    }
  }
}

// Each test gets a fresh machine root; dir() is its scratch folder, where the log files, folders,
// links and scripts are created.
class SupportPanel : public ::testing::Test {
 protected:
  fs::path dir() const { return machine.scratch(); }
  installer::testing::FreshMachineRoot machine;
};

TEST_F(SupportPanel, TheLogRowShowsOnlyForARegularFileThatIsNoScript) {
  // The cases cover a regular file, a folder, a symlink to the regular file, .cmd and .bat scripts
  // in mixed case, a missing file and the empty path; only the regular file shows the row.
  const fs::path real = dir() / "installer.log";
  std::ofstream(real) << "{}";
  fs::create_directories(dir() / "folder.log");
  fs::create_symlink(real, dir() / "link.log");
  std::ofstream(dir() / "x.cmd") << "";
  std::ofstream(dir() / "Y.BaT") << "";
  struct Case {
    fs::path path;
    bool shown;
  };
  const Case cases[] = {{fs::path(), false},          {real, true},
                        {dir() / "folder.log", false}, {dir() / "link.log", false},
                        {dir() / "x.cmd", false},      {dir() / "Y.BaT", false},
                        {dir() / "missing.log", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The predicate and the drawn panel must agree for each case: the link is present exactly when
    // the predicate is true.
    EXPECT_EQ(log_file_link_shown(c.path), c.shown);
    Harness h;
    h.open(panel_page(
        [](Region& region, PageHead& head) {
          support_contact_panel(region, ErrorDetails::Message{{"x"}, kNoMessage}, kError, head.language,
                                head.log_file);
        },
        Language::EN, c.path));
    h.frame();
    EXPECT_EQ(h.find("View log file:", "link") != nullptr, c.shown);
    if (c.shown) {
      // When the row is shown, the full path is drawn next to the link in the small text size.
      const WidgetRecord* path = h.find(c.path.string());
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(path->size, kSmallSize);
    }
  }
}

TEST_F(SupportPanel, TheLogRowAppearsTheFrameAfterTheFileAndOpensIt) {
  const fs::path log = dir() / "later.log";
  const fs::path opener = dir() / "opener";
  // The scripted program records each call in calls.txt and then creates "opened", which tells the
  // test that it has run.
  installer::testing::plant_scripted_program(opener, "record calls.txt\ntouch opened\n");
  // The shell opener is read from this variable, so clicking the link starts the scripted program
  // for as long as env is in scope.
  installer::testing::ScopedEnv env(std::string(platform::kShellOpenerVariable), opener.string());
  Harness h;
  h.open(panel_page(
      [](Region& region, PageHead& head) {
        support_contact_panel(region, ErrorDetails::Command{"a", "1"}, kError, head.language, head.log_file);
      },
      Language::EN, log));
  h.frame();
  // The log file does not exist yet, so the first frame draws no row.
  EXPECT_EQ(h.find("View log file:"), nullptr);
  std::ofstream(log) << "{}";
  // The row appears on the very next frame after the file is written, with no need to reopen the
  // page.
  h.frame();
  ASSERT_NE(h.find("View log file:", "link"), nullptr);
  h.click("View log file:");
  // The opener runs as a separate process, so the test polls for its marker file instead of
  // checking at once after the click.
  ASSERT_TRUE(installer::testing::wait_until([&] { return fs::exists(dir() / "opened"); }));
  const auto calls = installer::testing::recorded_calls(dir() / "calls.txt");
  ASSERT_EQ(calls.size(), 1u);
  // The opener gets exactly one call, and its only argument is the log file's path.
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{log.string()});
}

TEST_F(SupportPanel, TheSupportLinkOpensTheLanguagesPage) {
  struct Case {
    Language language;
    std::string label;
    std::string address;
  };
  // The Japanese label comes from the message catalogue, so the case follows that catalogue's
  // text.
  const Case cases[] = {
      {Language::EN, "Please contact your local support team",
       "https://www.quindle-global.example/en/services/support.html"},
      {Language::JA, std::string(message_text(52, Language::JA)),
       "https://www.quindle-global.example/jp/services/support.html"},
  };
  for (const Case& c : cases) {
    Harness h;
    std::vector<std::string> opened;
    h.open(panel_page(
        [](Region& region, PageHead& head) {
          support_contact_panel(region, ErrorDetails::Command{"a", "1"}, kError, head.language, head.log_file);
        },
        c.language));
    // The URL opener is replaced here, so a click is recorded in opened and no browser starts.
    h.shell().toolkit().set_url_opener([&](std::string_view url) { opened.emplace_back(url); });
    h.frame();
    const WidgetRecord* link = h.find(c.label, "hyperlink");
    ASSERT_NE(link, nullptr);
    // The link's hover text is the address it will open.
    EXPECT_EQ(link->hover_text, c.address);
    h.click(c.label);
    EXPECT_EQ(opened, std::vector<std::string>{c.address});
    EXPECT_EQ(c.address.size(), 59u);
  }
}

// The warnings area is fixed at 330 points plus the item spacing, and shows each warning as a
// bullet line in the small size and the given colour.
TEST(ResultScrollArea, TheWarningsIn330Points) {
  Harness h;
  h.open(panel_page([](Region& region, PageHead&) {
    const std::vector<InstallerWarning> warnings = {{"first", 0}, {"second", 1}};
    result_scroll_area(region, warnings, Rgba{241, 196, 0, 255});
  }));
  h.frame();
  h.frame();
  const PanelBody& body = h.page<PanelBody>().body;
  EXPECT_NEAR(body.after - body.top, 330 + 3, 0.01);
  const WidgetRecord* first = h.find("\u2022 first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, kSmallSize);
  EXPECT_EQ(first->text_colour, (Rgba{241, 196, 0, 255}));
  EXPECT_NE(h.find("\u2022 second"), nullptr);
}

TEST(VersionsRow, HeadingInstalledVersionAndVersionToInstallFromTopToBottom) {
  struct Case {
    const char* installed_version;
    std::uint32_t patch;
    const char* installed_line;
  };
  // The patch is appended after a dot to the installed version; an empty installed version with
  // patch 0 gives "Installed version: .0".
  for (const Case& c : {Case{"2026.1", 0, "Installed version: 2026.1.0"}, Case{"2024.1", 3, "Installed version: 2024.1.3"},
                        Case{"", 0, "Installed version: .0"}}) {
    SCOPED_TRACE(c.installed_line);
    Harness h;
    h.open(panel_page([&](Region& region, PageHead& head) {
      versions_row(region, head.language, "2026.1.1", c.installed_version, c.patch);
    }));
    h.frame();
    h.frame();
    const WidgetRecord* heading = h.find("Update service pack");
    const WidgetRecord* installed = h.find(c.installed_line);
    const WidgetRecord* to_install = h.find("Version to install: 2026.1.1");
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(installed, nullptr);
    ASSERT_NE(to_install, nullptr);
    // Heading, installed version and version to install must appear in that order from top to
    // bottom.
    EXPECT_LT(heading->rect.y0, installed->rect.y0);
    EXPECT_LT(installed->rect.y0, to_install->rect.y0);
    EXPECT_EQ(heading->size, kHeadingSize);
    EXPECT_EQ(to_install->size, kBodySize);
    // The version to install in plain text (as a plain label of the page),
    // the installed version weaker, nearer the dark background.
    ASSERT_TRUE(to_install->text_colour.has_value());
    ASSERT_TRUE(installed->text_colour.has_value());
    // A lower sum of the three channels means a colour nearer the dark background, so the
    // installed line must sum lower than the line for the version to install.
    auto brightness = [](Rgba colour) { return colour.r + colour.g + colour.b; };
    EXPECT_LT(brightness(*installed->text_colour), brightness(*to_install->text_colour));
  }
}

TEST(LicenceBlock, TheTextOfALanguage) {
  const EulaText all{"all", std::nullopt};
  const EulaText ja{"ja", Language::JA};
  const EulaText de{"de", Language::DE};
  struct Case {
    const char* what;
    std::vector<EulaText> texts;
    Language language;
    std::string_view shown;
  };
  // Choice order: a lone text whatever its language; otherwise the language's own text; otherwise
  // the one with no language; otherwise an empty text. For example, {de, all, ja} with EN has no
  // EN text, so "all" is chosen.
  const Case cases[] = {
      {"the only text, whatever its language", {de}, Language::EN, "de"},
      {"the language's own", {all, de, ja}, Language::JA, "ja"},
      {"else the one for every language", {de, all, ja}, Language::EN, "all"},
      {"else none", {de, ja}, Language::EN, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(licence_text_for(c.texts, c.language).text, c.shown) << c.what;
}

TEST(LicenceBlock, ShowsTheHeadingAndTheReleasesText) {
  Harness h;
  h.open(panel_page([](Region& region, PageHead& head) {
    // The entry takes its texts from eula_texts; the check below expects the first text it returns
    // to be drawn in full.
    licence_block(region, EulaEntry{"y", eula_texts, 115, 72}, head.language);
  }));
  h.frame();
  h.frame();
  const WidgetRecord* heading = h.find("Please read the license agreement carefully:");
  ASSERT_NE(heading, nullptr);
  // The heading is drawn in the regular Noto Sans family.
  EXPECT_EQ(heading->family, "NotoSans-Regular");
  const std::string_view text = eula_texts().front().text;
  EXPECT_NE(h.find(text), nullptr);
}

}  // namespace
}  // namespace installer::gui
