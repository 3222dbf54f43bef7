// The native window under Xvfb with Mesa's software OpenGL: options, close
// protection, dragging and what the window shows. Each test starts its own X
// server, on a display the server picks itself; the server and the programs a
// test starts end with the test however it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/support/x_server.hpp"
#include "support/owned_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::testing::find_window;
using installer::testing::Geometry;
using installer::testing::OwnedProcess;
using installer::testing::Screenshot;
using installer::testing::XServer;
using installer::testing::wait_for_screen;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

OwnedProcess start_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const fs::path& dir) {
  OwnedProcess::Options options;
  options.args = {INSTALLER_GUI_WINDOW_PROBE};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = env;
  options.cwd = dir;
  options.output = dir / "app.log";
  return OwnedProcess(options);
}

// Without a display the window layer reports the system's text; nothing crashes.
TEST(NativeWindowError, NoDisplayIsAnErrorValue) {
  installer::testing::TempDir dir;
  OwnedProcess probe = start_probe({"en", "large", (dir / "never").string()}, {"DISPLAY=", "WAYLAND_DISPLAY="},
                                   dir.path());
  ASSERT_TRUE(probe.started()) << probe.error();
  EXPECT_EQ(probe.wait_exit(60s), 1);
  std::ifstream in(dir / "app.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("Error while running installer: Could not start the window system: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("X11: "), std::string::npos) << "the text is GLFW's: " << log;
}

// The toolkit is never handed a frame on a lost display or a size the window
// system could not give.
TEST(FrameMayBegin, OnlyOnAKnownSizeOfADisplayStillThere) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float width;
    float height;
    bool lost;
    bool begins;
  };
  const Case cases[] = {
      {800, 510, false, true},       // the page's window
      {0, 0, false, true},           // minimised
      {800, 510, true, false},       // the display is gone
      {0, 0, true, false},
      {-1, 510, false, false},       // a size the window system did not give
      {800, -510, false, false},
      {-2.0e9f, -2.0e9f, false, false},
      {kNan, 510, false, false},
      {800, kNan, false, false},
      {kInf, 510, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installer::platform::frame_may_begin(c.width, c.height, c.lost), c.begins)
        << c.width << " x " << c.height << (c.lost ? ", lost" : "");
  }
}

bool drawn(const Screenshot& shot) { return shot.count({13, 13, 13}, 20, 150, 300, 190) > 5000; }

// The close button (drawn only when no run is pending) in the band's top-right corner.
bool close_button_shown(const Screenshot& shot, int width) { return shot.lit(width - 30, 2, width - 2, 30) > 5; }

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(installer::testing::kXvfb)) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh)";
    server_ = std::make_unique<XServer>(dir_ / "xvfb.log");
    ASSERT_NE(server_->display(), nullptr) << "no X server: " << server_->error() << "\n" << read(dir_ / "xvfb.log");
  }
  void TearDown() override {
    apps_.clear();
    server_.reset();
  }

  // The probe on this test's server; it ends with the test at the latest.
  OwnedProcess& start_app(const std::string& language, bool small, const fs::path& trigger) {
    apps_.push_back(start_probe({language, small ? "small" : "large", trigger.string()},
                                {"DISPLAY=" + server_->name(), "LIBGL_ALWAYS_SOFTWARE=1"}, dir_.path()));
    EXPECT_TRUE(apps_.back().started()) << apps_.back().error();
    return apps_.back();
  }
  Window wait_window() {
    Window w = 0;
    wait_until([&] { return (w = find_window(server_->display(), "Pellora 2026.1 Installer")) != 0; }, 60s);
    return w;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string app_log() { return read(dir_ / "app.log"); }

  // Members end in reverse order: the programs, the server, then the folder.
  installer::testing::TempDir dir_;
  std::unique_ptr<XServer> server_;
  std::deque<OwnedProcess> apps_;
};

TEST_F(NativeWindow, OptionsCloseProtectionDragAndLook) {
  Display* d = server_->display();
  fs::path trigger = dir_ / "run-finished";
  OwnedProcess& app = start_app("en", false, trigger);
  ASSERT_TRUE(app.started());
  Window w = wait_window();
  ASSERT_NE(w, 0u) << app_log();

  Geometry g = installer::testing::geometry(d, w);
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 510);
  EXPECT_EQ(g.x, 240);
  EXPECT_EQ(g.y, 257);
  // Undecorated: the Motif hints carry no decorations.
  std::vector<unsigned long> motif = installer::testing::property(d, w, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_EQ(motif[2], 0u);
  // Not resizable: minimum and maximum size are the size.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(d, w, &hints, &supplied), 0);
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, 800);
  EXPECT_EQ(hints.max_width, 800);
  EXPECT_EQ(hints.min_height, 510);
  EXPECT_EQ(hints.max_height, 510);
  std::vector<unsigned long> icon = installer::testing::property(d, w, "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2u + 256 * 256);
  EXPECT_EQ(icon[0], 256u);
  EXPECT_EQ(icon[1], 256u);

  Screenshot shot = wait_for_screen(d, w, 800, 510, drawn);
  ASSERT_TRUE(shot.ok());
  shot.save("gui_window_en.png");
  EXPECT_FALSE(close_button_shown(shot, 800)) << "no close button while the run is pending";
  EXPECT_GT(shot.count({13, 13, 13}, 20, 300, 300, 400), 20000) << "window fill";
  EXPECT_GT(shot.count({209, 211, 212}, 10, 72, 790, 75), 700) << "separator under the band";
  EXPECT_GT(shot.count({80, 158, 47}, 600, 440, 799, 509), 300) << "primary button";
  EXPECT_GT(shot.bright(0, 0, 300, 73), 200) << "logo";

  // A close request of the system while the run is pending changes nothing.
  installer::testing::send_delete_window(d, w);
  EXPECT_EQ(app.wait_exit(1500ms), std::nullopt);
  EXPECT_NE(find_window(d, "Pellora 2026.1 Installer"), 0u);

  // A drag on the band moves the window by the pointer's travel.
  XTestFakeMotionEvent(d, 0, g.x + 400, g.y + 30, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(200ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(200ms);
  for (int step = 1; step <= 10; ++step) {
    XTestFakeMotionEvent(d, 0, g.x + 400 + 5 * step, g.y + 30 + 4 * step, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(40ms);
  }
  wait_until([&] { return installer::testing::geometry(d, w).x == g.x + 50 && installer::testing::geometry(d, w).y == g.y + 40; }, 10s);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  Geometry moved = installer::testing::geometry(d, w);
  EXPECT_EQ(moved.x, g.x + 50);
  EXPECT_EQ(moved.y, g.y + 40);

  // After the result, the same request closes the window and the program ends with 0.
  std::ofstream(trigger).put('x');
  Screenshot after = wait_for_screen(d, w, 800, 510, [](const Screenshot& s) { return close_button_shown(s, 800); });
  after.save("gui_window_en_finished.png");
  EXPECT_TRUE(close_button_shown(after, 800)) << "the close button is back after the result";
  installer::testing::send_delete_window(d, w);
  EXPECT_EQ(app.wait_exit(60s), 0) << app_log();
  EXPECT_FALSE(fs::exists(dir_ / "imgui.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "imgui_log.txt"));
}

TEST_F(NativeWindow, CjkPagesAndTheSmallWindow) {
  Display* d = server_->display();
  for (const char* language : {"ja", "ko", "zh"}) {
    SCOPED_TRACE(language);
    fs::path trigger = dir_ / (std::string(language) + "-finished");
    OwnedProcess& app = start_app(language, false, trigger);
    ASSERT_TRUE(app.started());
    Window w = wait_window();
    ASSERT_NE(w, 0u) << app_log();
    Screenshot shot = wait_for_screen(d, w, 800, 510, drawn);
    ASSERT_TRUE(shot.ok());
    shot.save("gui_window_" + std::string(language) + ".png");
    EXPECT_GT(shot.count({13, 13, 13}, 20, 300, 300, 400), 20000);
    EXPECT_GT(shot.count({209, 211, 212}, 10, 72, 790, 75), 700);
    EXPECT_GT(shot.count({80, 158, 47}, 600, 440, 799, 509), 300);
    EXPECT_GT(shot.bright(20, 85, 780, 140), 500) << "the heading and the text are drawn";
    std::ofstream(trigger).put('x');
    wait_for_screen(d, w, 800, 510, [](const Screenshot& s) { return close_button_shown(s, 800); });
    installer::testing::send_delete_window(d, w);
    EXPECT_EQ(app.wait_exit(60s), 0) << app_log();
  }
  fs::path trigger = dir_ / "small-finished";
  OwnedProcess& app = start_app("en", true, trigger);
  ASSERT_TRUE(app.started());
  Window w = wait_window();
  ASSERT_NE(w, 0u) << app_log();
  Geometry g = installer::testing::geometry(d, w);
  EXPECT_EQ(g.width, 500);
  EXPECT_EQ(g.height, 200);
  EXPECT_EQ(g.x, (1280 - 500) / 2);
  EXPECT_EQ(g.y, (1024 - 200) / 2);
  Screenshot shot = wait_for_screen(d, w, 500, 200, [](const Screenshot& s) {
    return s.count({13, 13, 13}, 20, 150, 200, 190) > 3000;
  });
  ASSERT_TRUE(shot.ok());
  shot.save("gui_window_small.png");
  EXPECT_GT(shot.count({209, 211, 212}, 10, 55, 490, 58), 400) << "separator under the 55-point band";
}

// Pixels of this colour's hue, also where smoothed text blends it into the fill.
int of_hue(const Screenshot& shot, installer::testing::Pixel colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const installer::testing::Pixel p = shot.at(x, y);
      if (p.r < 60) continue;
      // Compare the channels in proportion to the red one.
      const bool green_like = std::abs(p.g * colour.r - colour.g * p.r) < 20 * colour.r;
      const bool blue_like = std::abs(p.b * colour.r - colour.b * p.r) < 20 * colour.r;
      n += green_like && blue_like ? 1 : 0;
    }
  }
  return n;
}

// The result controls in the real window (the probe's scenes), in English and
// Japanese; each scene runs nothing, so a close request ends it at once.
TEST_F(NativeWindow, ResultControlScenes) {
  Display* d = server_->display();
  struct Scene {
    const char* name;
    installer::testing::Pixel colour;  // a colour the scene must show
    int at_least;
  };
  const Scene scenes[] = {
      {"dialog-explorer", {216, 41, 47}, 300},
      {"dialog-failed", {241, 196, 0}, 300},
      {"command", {216, 41, 47}, 300},
      {"rows", {216, 41, 47}, 300},
  };
  for (const char* language : {"en", "ja"}) {
    for (const Scene& scene : scenes) {
      SCOPED_TRACE(std::string(language) + " " + scene.name);
      apps_.push_back(start_probe({language, "large", (dir_ / "unused").string(), scene.name},
                                  {"DISPLAY=" + server_->name(), "LIBGL_ALWAYS_SOFTWARE=1"}, dir_.path()));
      OwnedProcess& app = apps_.back();
      ASSERT_TRUE(app.started()) << app.error();
      Window w = wait_window();
      ASSERT_NE(w, 0u) << app_log();
      Screenshot shot = wait_for_screen(d, w, 800, 510, [&](const Screenshot& s) {
        return drawn(s) && of_hue(s, scene.colour, 0, 80, 800, 510) >= scene.at_least;
      });
      ASSERT_TRUE(shot.ok());
      shot.save("gui_" + std::string(scene.name) + "_" + language + ".png");
      EXPECT_GE(of_hue(shot, scene.colour, 0, 80, 800, 510), scene.at_least);
      EXPECT_TRUE(close_button_shown(shot, 800));
      installer::testing::send_delete_window(d, w);
      EXPECT_EQ(app.wait_exit(60s), 0) << app_log();
    }
  }
}

// The highlight slideshow in the real window: slide 1's picture is decoded,
// uploaded and drawn over the left half of the slide area; slide 7 has no
// picture, so the fill shows there below its texts.
TEST_F(NativeWindow, SlideshowPictureInTheWindow) {
  Display* d = server_->display();
  struct Case {
    const char* scene;
    bool picture;
  };
  const Case cases[] = {{"slideshow-1", true}, {"slideshow-7", false}};
  // Below the texts' first lines, inside the left half of the 335-point slide area.
  const int x0 = 20, y0 = 150, x1 = 380, y1 = 380;
  const int area = (x1 - x0) * (y1 - y0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    apps_.push_back(start_probe({"en", "large", (dir_ / "unused").string(), c.scene},
                                {"DISPLAY=" + server_->name(), "LIBGL_ALWAYS_SOFTWARE=1"}, dir_.path()));
    OwnedProcess& app = apps_.back();
    ASSERT_TRUE(app.started()) << app.error();
    Window w = wait_window();
    ASSERT_NE(w, 0u) << app_log();
    auto fill = [&](const Screenshot& s) { return s.count({13, 13, 13}, x0, y0, x1, y1); };
    // Neither the fill nor the black of a window not drawn yet.
    auto picture = [&](const Screenshot& s) { return area - fill(s) - s.count({0, 0, 0}, x0, y0, x1, y1); };
    Screenshot shot = wait_for_screen(d, w, 800, 510, [&](const Screenshot& s) {
      return c.picture ? picture(s) > area * 99 / 100 : fill(s) > area * 9 / 10;
    });
    ASSERT_TRUE(shot.ok());
    shot.save("gui_" + std::string(c.scene) + "_en.png");
    if (c.picture) {
      EXPECT_GT(picture(shot), area * 99 / 100) << "the picture covers the area";
    } else {
      EXPECT_GT(fill(shot), area * 9 / 10) << "no picture on slide 7";
    }
    installer::testing::send_delete_window(d, w);
    EXPECT_EQ(app.wait_exit(60s), 0) << app_log();
  }
}

}  // namespace
