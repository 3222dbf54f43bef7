// An X server of a test's own (Xvfb) and what tests look at through it:
// windows by title, their geometry and properties, and screenshots.
//
// Xvfb picks a free display itself and reports it (-displayfd), so tests
// running at once never meet on one server; the server is owned by the
// XServer and ends with it on every way out of the test (OwnedProcess).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/owned_process.hpp"

namespace installer::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

class XServer {
 public:
  // Starts Xvfb with one screen of this size and connects to it. Xvfb's
  // output goes to `log`. On failure display() is null and error() says why.
  explicit XServer(const std::filesystem::path& log = "/dev/null", const std::string& screen = "1280x1024x24",
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    OwnedProcess::Options options;
    options.args = {kXvfb, "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
    options.output = log;
    options.keep_fd = pipe_fds[1];
    process_ = OwnedProcess(options);
    ::close(pipe_fds[1]);  // the server holds the only writer now: its end is our end of file
    if (!process_.started()) {
      ::close(pipe_fds[0]);
      error_ = process_.error();
      return;
    }
    const std::string number = read_display_number(pipe_fds[0], deadline);
    ::close(pipe_fds[0]);
    if (number.empty()) {
      const auto status = process_.wait_exit(std::chrono::milliseconds(0));
      error_ = status ? "Xvfb ended with " + std::to_string(*status) + " before it reported its display"
                      : "Xvfb reported no display in time";
      process_.stop();
      return;
    }
    name_ = ":" + number;
    // The server reports its display when it accepts connections; still, wait
    // for a connection that works rather than trust one attempt.
    while ((display_ = XOpenDisplay(name_.c_str())) == nullptr) {
      if (!process_.running() || std::chrono::steady_clock::now() > deadline) {
        error_ = "no connection to Xvfb on " + name_;
        process_.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Ends the server under its clients, as a crash or a dropped remote
  // session would; this side's own connection is closed first (its Xlib would
  // end the test on the broken connection).
  void end_server() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    process_.stop();
  }

  Display* display() const { return display_; }
  // The display's name (":N"), for DISPLAY.
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return process_.pid(); }

 private:
  // The digits the server writes on its display pipe before the line end;
  // empty when the pipe ends first or the time runs out.
  static std::string read_display_number(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      char buffer[16];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      text.append(buffer, static_cast<std::size_t>(n));
    }
    text.resize(text.find('\n'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    return text;
  }

  OwnedProcess process_;
  std::string name_;
  std::string error_;
  Display* display_ = nullptr;
};

// A viewable top-level window with this title (and this width, when one is
// given), or 0.
inline Window find_window(Display* d, const char* title, int width = 0) {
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
      if (std::string(name) == title && XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
          (width == 0 || a.width == width)) {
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

// A window's size and its place on the screen.
inline Geometry geometry(Display* d, Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  Window child = 0;
  int x = 0;
  int y = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

// A property of 32-bit items, empty when missing.
inline std::vector<unsigned long> property(Display* d, Window w, const char* name) {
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

// The close request a window manager sends.
inline void send_delete_window(Display* d, Window w) {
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

// What a window shows, as RGB pixels.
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
  // Pixels of exactly this colour in a rectangle.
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
  // Pixels clearly lighter than the fill (anti-aliased thin strokes included).
  int lit(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += at(x, y).r > 40 ? 1 : 0;
    }
    return n;
  }
  // Kept for a person to look at when INSTALLER_GUI_SCREENSHOTS names a folder.
  void save(const std::string& name) const {
    const char* dir = std::getenv("INSTALLER_GUI_SCREENSHOTS");
    if (dir == nullptr || *dir == '\0') return;
    std::filesystem::path path = std::filesystem::path(dir) / name;
    stbi_write_png(path.c_str(), width_, height_, 4, rgba_.data(), width_ * 4);
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgba_;
};

// Screenshots until `ready` holds for one (the machine may be slow to draw);
// the last one when the time runs out.
inline Screenshot wait_for_screen(Display* d, Window w, int width, int height,
                                  const std::function<bool(const Screenshot&)>& ready,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    Screenshot shot(d, w, width, height);
    if ((shot.ok() && ready(shot)) || std::chrono::steady_clock::now() > end) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace installer::testing
