// The native window under Xvfb with Mesa's software OpenGL: options, close
// protection, dragging and what the window shows. Each test starts its own X
// server on a free display and ends it by its process id.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const fs::path& cwd,
            const fs::path& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& e : extra_env) env.push_back(e);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a child; the exit code, or -1 when it is still running at the limit.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class XServer {
 public:
  XServer() {
    for (int n = 140; n < 240 && pid_ < 0; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        continue;
      }
      name_ = ":" + std::to_string(n);
      pid_ = spawn({"/usr/bin/Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, "/",
                   "/dev/null");
      if (pid_ < 0) break;
      if (!wait_until([&] { return (display_ = XOpenDisplay(name_.c_str())) != nullptr; }, 10s) ||
          wait_exit(pid_, 0ms) != -1) {
        stop();
      }
    }
  }
  ~XServer() { stop(); }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

 private:
  void stop() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait_exit(pid_, 5s) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }
  std::string name_;
  pid_t pid_ = -1;
  Display* display_ = nullptr;
};

Window find_window(Display* d, const char* title) {
  Window root = DefaultRootWindow(d);
  Window r = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, root, &r, &parent, &children, &n) == 0) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      XWindowAttributes a;
      if (std::string(name) == title && XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(Display* d, Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  Window child = 0;
  int x = 0;
  int y = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

std::vector<unsigned long> property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, atom, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      out.assign(longs, longs + count);
    }
    XFree(data);
  }
  return out;
}

void send_delete_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

struct Pixel {
  int r, g, b;
};

class Screenshot {
 public:
  Screenshot(Display* d, Window w, int width, int height) : width_(width), height_(height) {
    XImage* image = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return;
    rgba_.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        std::uint8_t* o = &rgba_[(std::size_t(y) * width + x) * 4];
        o[0] = (p >> 16) & 0xFF;
        o[1] = (p >> 8) & 0xFF;
        o[2] = p & 0xFF;
        o[3] = 255;
      }
    }
    XDestroyImage(image);
  }
  bool ok() const { return !rgba_.empty(); }
  Pixel at(int x, int y) const {
    const std::uint8_t* p = &rgba_[(std::size_t(y) * width_ + x) * 4];
    return {p[0], p[1], p[2]};
  }
  int count(Pixel colour, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        Pixel p = at(x, y);
        if (p.r == colour.r && p.g == colour.g && p.b == colour.b) ++n;
      }
    }
    return n;
  }
  // Pixels much brighter than the fill (drawn text) in a rectangle.
  int bright(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += at(x, y).r > 120 ? 1 : 0;
    }
    return n;
  }
  // Kept for a person to look at when INSTALLER_GUI_SCREENSHOTS names a folder.
  // Pixels clearly lighter than the fill (anti-aliased thin strokes included).
  int lit(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += at(x, y).r > 40 ? 1 : 0;
    }
    return n;
  }
  void save(const std::string& name) const {
    const char* dir = std::getenv("INSTALLER_GUI_SCREENSHOTS");
    if (dir == nullptr || *dir == '\0') return;
    fs::path path = fs::path(dir) / name;
    stbi_write_png(path.c_str(), width_, height_, 4, rgba_.data(), width_ * 4);
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgba_;
};

// Without a display the window layer reports the system's text; nothing crashes.
TEST(NativeWindowError, NoDisplayIsAnErrorValue) {
  fs::path dir = fs::temp_directory_path() / ("gui_window_error_" + std::to_string(getpid()));
  fs::create_directories(dir);
  pid_t pid = spawn({INSTALLER_GUI_WINDOW_PROBE, "en", "large", (dir / "never").string()},
                    {"DISPLAY=", "WAYLAND_DISPLAY="}, dir, dir / "app.log");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid, 10s), 1);
  std::ifstream in(dir / "app.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("Error while running installer: Could not start the window system: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("X11: "), std::string::npos) << "the text is GLFW's: " << log;
  fs::remove_all(dir);
}

// Screenshots until `ready` holds for one (the machine may be slow to draw).
Screenshot wait_for_screen(Display* d, Window w, int width, int height,
                           const std::function<bool(const Screenshot&)>& ready) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (true) {
    Screenshot shot(d, w, width, height);
    if ((shot.ok() && ready(shot)) || std::chrono::steady_clock::now() > end) return shot;
    std::this_thread::sleep_for(100ms);
  }
}

bool drawn(const Screenshot& shot) { return shot.count({13, 13, 13}, 20, 150, 300, 190) > 5000; }

// The close button (drawn only when no run is pending) in the band's top-right corner.
bool close_button_shown(const Screenshot& shot, int width) { return shot.lit(width - 30, 2, width - 2, 30) > 5; }

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh)";
    dir_ = fs::temp_directory_path() / ("gui_window_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = std::make_unique<XServer>();
    ASSERT_NE(server_->display(), nullptr) << "no X server could be started";
  }
  void TearDown() override {
    for (pid_t pid : apps_) {
      if (wait_exit(pid, 0ms) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    server_.reset();
    fs::remove_all(dir_);
  }

  pid_t start_app(const std::string& language, bool small, const fs::path& trigger) {
    pid_t pid = spawn({INSTALLER_GUI_WINDOW_PROBE, language, small ? "small" : "large", trigger.string()},
                      {"DISPLAY=" + server_->name(), "LIBGL_ALWAYS_SOFTWARE=1"}, dir_, dir_ / "app.log");
    if (pid > 0) apps_.push_back(pid);
    return pid;
  }
  Window wait_window() {
    Window w = 0;
    wait_until([&] { return (w = find_window(server_->display(), "Pellora 2026.1 Installer")) != 0; }, 15s);
    return w;
  }
  std::string app_log() {
    std::ifstream in(dir_ / "app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::unique_ptr<XServer> server_;
  std::vector<pid_t> apps_;
};

TEST_F(NativeWindow, OptionsCloseProtectionDragAndLook) {
  Display* d = server_->display();
  fs::path trigger = dir_ / "run-finished";
  pid_t pid = start_app("en", false, trigger);
  ASSERT_GT(pid, 0);
  Window w = wait_window();
  ASSERT_NE(w, 0u) << app_log();

  Geometry g = geometry(d, w);
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 510);
  EXPECT_EQ(g.x, 240);
  EXPECT_EQ(g.y, 257);
  // Undecorated: the Motif hints carry no decorations.
  std::vector<unsigned long> motif = property(d, w, "_MOTIF_WM_HINTS");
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
  std::vector<unsigned long> icon = property(d, w, "_NET_WM_ICON");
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
  send_delete_window(d, w);
  EXPECT_EQ(wait_exit(pid, 1500ms), -1);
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
  wait_until([&] { return geometry(d, w).x == g.x + 50 && geometry(d, w).y == g.y + 40; }, 10s);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  Geometry moved = geometry(d, w);
  EXPECT_EQ(moved.x, g.x + 50);
  EXPECT_EQ(moved.y, g.y + 40);

  // After the result, the same request closes the window and the program ends with 0.
  std::ofstream(trigger).put('x');
  Screenshot after = wait_for_screen(d, w, 800, 510, [](const Screenshot& s) { return close_button_shown(s, 800); });
  after.save("gui_window_en_finished.png");
  EXPECT_TRUE(close_button_shown(after, 800)) << "the close button is back after the result";
  send_delete_window(d, w);
  EXPECT_EQ(wait_exit(pid, 10s), 0) << app_log();
  EXPECT_FALSE(fs::exists(dir_ / "imgui.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "imgui_log.txt"));
}

TEST_F(NativeWindow, CjkPagesAndTheSmallWindow) {
  Display* d = server_->display();
  for (const char* language : {"ja", "ko", "zh"}) {
    SCOPED_TRACE(language);
    fs::path trigger = dir_ / (std::string(language) + "-finished");
    pid_t pid = start_app(language, false, trigger);
    ASSERT_GT(pid, 0);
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
    send_delete_window(d, w);
    EXPECT_EQ(wait_exit(pid, 10s), 0) << app_log();
  }
  fs::path trigger = dir_ / "small-finished";
  pid_t pid = start_app("en", true, trigger);
  ASSERT_GT(pid, 0);
  Window w = wait_window();
  ASSERT_NE(w, 0u) << app_log();
  Geometry g = geometry(d, w);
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
  kill(pid, SIGTERM);
}

// Pixels of this colour's hue, also where smoothed text blends it into the fill.
int of_hue(const Screenshot& shot, Pixel colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Pixel p = shot.at(x, y);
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
    Pixel colour;  // a colour the scene must show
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
      pid_t pid = spawn({INSTALLER_GUI_WINDOW_PROBE, language, "large", (dir_ / "unused").string(), scene.name},
                        {"DISPLAY=" + server_->name(), "LIBGL_ALWAYS_SOFTWARE=1"}, dir_, dir_ / "app.log");
      ASSERT_GT(pid, 0);
      apps_.push_back(pid);
      Window w = wait_window();
      ASSERT_NE(w, 0u) << app_log();
      Screenshot shot = wait_for_screen(d, w, 800, 510, [&](const Screenshot& s) {
        return drawn(s) && of_hue(s, scene.colour, 0, 80, 800, 510) >= scene.at_least;
      });
      ASSERT_TRUE(shot.ok());
      shot.save("gui_" + std::string(scene.name) + "_" + language + ".png");
      EXPECT_GE(of_hue(shot, scene.colour, 0, 80, 800, 510), scene.at_least);
      EXPECT_TRUE(close_button_shown(shot, 800));
      send_delete_window(d, w);
      EXPECT_EQ(wait_exit(pid, 10s), 0) << app_log();
    }
  }
}

}  // namespace
