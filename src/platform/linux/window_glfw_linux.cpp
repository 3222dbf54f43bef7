// The native window: GLFW for the window and its input, OpenGL 3.3 core for
// drawing, the toolkit's GLFW and OpenGL 3 backends in between.
//
// The connection to the X server may break under a running window (the
// server ends, a remote session drops). Xlib's own answer is to end the
// process on the spot, in the middle of whatever the process was doing. Here
// the break is noted instead: the I/O error handler and the display's exit
// handler (libX11 1.8 and later) both return, so Xlib returns from the call
// that met the break and marks the display as failed, its later calls doing
// nothing. The frame loop stops at its next step, the window touches the
// display no more (nothing is torn down on it), and the window's run returns
// an error that names the lost display.
//
// Any other client of the server may also destroy the window. Its next
// request then fails with a protocol error (BadWindow, BadDrawable), on which
// Xlib's default handler ends the process just the same. The window's own
// error handler notes the error instead, and the frame loop sorts it out at
// its next step. An error on one of the window's own resources (its X window
// and the GL drawable made for it) is the loss of the window, as a broken
// connection is; the run's error then names the X error. The window's
// requests may also fail on another program's resources with nothing
// happening to the window: a drag source or a clipboard reader that closes
// its window before the answer arrives. For any such error the loop asks the
// server whether the window is still there: when it is, the error is logged
// and passed over; when it is not, the window is lost. GLFW and the GL driver
// catch the errors they expect with handlers of their own.
#include "platform/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <GL/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"

// GLFW's X11 connection. Its native header would also pull in the headers of
// X extensions this build does not otherwise need; the one declaration is the
// library's own (GLFW 3.3, X11 build).
extern "C" Display* glfwGetX11Display(void);
// The window's X window and its GLX drawable (GLFW 3.3, X11 and GLX build).
extern "C" Window glfwGetX11Window(GLFWwindow* window);
extern "C" XID glfwGetGLXWindow(GLFWwindow* window);

namespace installer::platform {

namespace {

constexpr const char* kTarget = "installer::platform::window";

// GLFW reports errors through a callback; the last one names the failure.
std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void on_glfw_error(int code, const char* description) {
  last_glfw_error() = description != nullptr ? description : "GLFW error " + std::to_string(code);
}

WindowError glfw_failure(std::string_view what) {
  std::string text(what);
  if (!last_glfw_error().empty()) text += ": " + last_glfw_error();
  return WindowError{std::move(text)};
}

// Whether the window is lost: its display connection broke, or a request on
// one of its own resources failed (the window was destroyed under it). Set by
// Xlib's handlers on the window's thread, read by the frame loop.
std::atomic<bool>& display_lost() {
  static std::atomic<bool> lost{false};
  return lost;
}

// The first protocol error on the window's own resources, in Xlib's words;
// empty when none came.
std::string& window_error() {
  static std::string text;
  return text;
}

// The window's own resources on the server: its X window and the GL drawable
// made for it; none (0) before the window exists.
std::array<XID, 2>& own_resources() {
  static std::array<XID, 2> ids{};
  return ids;
}

// Protocol errors on other resources not yet looked at by the frame loop, in
// Xlib's words; at most kHeldErrors of them, the count of the others beside.
constexpr std::size_t kHeldErrors = 32;
struct OtherErrors {
  std::vector<std::string> texts;
  std::size_t more = 0;
};
OtherErrors& other_errors() {
  static OtherErrors errors;
  return errors;
}

// Both return to Xlib, which then returns from the failed call (and does
// nothing more on that display) instead of ending the process.
int on_display_io_error(Display*) {
  display_lost() = true;
  return 0;
}
void on_display_io_error_exit(Display*, void*) { display_lost() = true; }

// A protocol error in Xlib's words: the error, the request and the resource.
std::string describe_protocol_error(Display* display, const XErrorEvent& event) {
  char error[256] = {};
  XGetErrorText(display, event.error_code, error, sizeof error);
  const std::string major = std::to_string(event.request_code);
  char request[256] = {};
  // The core requests have names in Xlib's database; an extension's is its numbers.
  if (event.request_code < 128) {
    XGetErrorDatabaseText(display, "XRequest", major.c_str(), "", request, sizeof request);
  }
  std::string text = error;
  text += " (request ";
  text += request[0] != '\0' ? std::string(request) : major + "." + std::to_string(event.minor_code);
  char resource[32] = {};
  std::snprintf(resource, sizeof resource, "0x%lx", static_cast<unsigned long>(event.resourceid));
  text += ", resource ";
  text += resource;
  text += ")";
  return text;
}

// Returns to Xlib, which goes on as if the failed request had done nothing.
// Only notes the error (reading Xlib's error texts): a handler must send no
// request, and the frame loop decides and logs.
int on_display_protocol_error(Display* display, XErrorEvent* event) {
  const std::array<XID, 2>& own = own_resources();
  const bool on_window = event->resourceid != 0 && (event->resourceid == own[0] || event->resourceid == own[1]);
  if (on_window) {
    if (window_error().empty()) window_error() = describe_protocol_error(display, *event);
    display_lost() = true;
    return 0;
  }
  OtherErrors& others = other_errors();
  if (others.texts.size() < kHeldErrors) {
    others.texts.push_back(describe_protocol_error(display, *event));
  } else {
    ++others.more;
  }
  return 0;
}

// A write to the connection of a server that has gone raises SIGPIPE, which
// would end the process before Xlib sees the error. The window's thread holds
// the signal back while the window runs (the write then just fails), and
// drops one that came meanwhile before it lets the signal through again.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous_, SIGPIPE) == 0) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
};

// Xlib's handlers of a broken connection and of failed requests, from the
// window's start until it is torn down; the handlers before them come back
// after.
class DisplayWatch {
 public:
  explicit DisplayWatch(Display* display) : display_(display) {
    display_lost() = false;
    window_error().clear();
    own_resources() = {};
    other_errors() = {};
    previous_ = XSetIOErrorHandler(on_display_io_error);
    previous_error_ = XSetErrorHandler(on_display_protocol_error);
    if (display_ != nullptr) {
      name_ = DisplayString(display_);
      XSetIOErrorExitHandler(display_, on_display_io_error_exit, nullptr);
    }
  }
  ~DisplayWatch() {
    XSetErrorHandler(previous_error_);
    XSetIOErrorHandler(previous_);
    own_resources() = {};
    other_errors() = {};
  }
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  // From here on, errors on the window's resources are its loss.
  void watch_window(GLFWwindow* window) {
    window_ = glfwGetX11Window(window);
    own_resources() = {window_, glfwGetGLXWindow(window)};
  }

  // Sorts out the protocol errors met since the last call: false when the
  // window is lost (see error()). Errors on other resources set off one look
  // at the window on the server; with the window still there they are logged
  // and passed over.
  bool window_kept() {
    if (display_lost()) return false;
    OtherErrors others = std::exchange(other_errors(), OtherErrors{});
    if (others.texts.empty()) return true;
    if (window_ != 0) {
      XWindowAttributes attributes{};
      // A window gone fails on its own resource: the handler notes the loss.
      if (XGetWindowAttributes(display_, window_, &attributes) == 0 && !display_lost()) {
        window_error() = others.texts.front();
        display_lost() = true;
      }
      if (display_lost()) return false;
    }
    for (const std::string& text : others.texts) {
      LOG_WARN(kTarget, "Passed over an X error on another program's resource: {}", text);
    }
    if (others.more > 0) LOG_WARN(kTarget, "Passed over {} more X errors", others.more);
    return true;
  }

  bool lost() const { return display_lost(); }
  WindowError error() const {
    if (!window_error().empty()) {
      return WindowError{"Lost the window on the display " + name_ + ": " + window_error()};
    }
    return WindowError{"Lost the connection to the display " + name_};
  }

 private:
  Display* display_;
  Window window_ = 0;
  std::string name_;
  XIOErrorHandler previous_ = nullptr;
  XErrorHandler previous_error_ = nullptr;
};

class NativeWindow final : public WindowHost {
 public:
  explicit NativeWindow(GLFWwindow* window) : window_(window) {}

  bool close_requested() const override { return frame_close_request_; }
  void close() override { close_command_ = true; }
  void cancel_close() override { close_cancelled_ = true; }
  void start_drag() override {
    if (dragging_) return;
    dragging_ = true;
    drag_origin_window_ = window_position();
    drag_origin_pointer_ = pointer_on_screen();
  }
  void request_attention() override {
    if (!display_lost()) glfwRequestWindowAttention(window_);
  }
  void request_repaint() override { repaint_ = true; }
  void fonts_changed() override { fonts_dirty_ = true; }
  double last_font_upload_ms() const override { return upload_ms_; }
  // The toolkit's backend keeps the key-down table by the window system's key codes.
  int key_index(Key key) const override {
    static constexpr int kNamed[] = {GLFW_KEY_ENTER, GLFW_KEY_ESCAPE, GLFW_KEY_TAB,       GLFW_KEY_SPACE,
                                     GLFW_KEY_UP,    GLFW_KEY_DOWN,   GLFW_KEY_LEFT,      GLFW_KEY_RIGHT,
                                     GLFW_KEY_BACKSPACE, GLFW_KEY_DELETE, GLFW_KEY_MINUS};
    const int k = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return GLFW_KEY_A + (k - static_cast<int>(Key::A));
    if (key >= Key::Num0 && key <= Key::Num9) return GLFW_KEY_0 + (k - static_cast<int>(Key::Num0));
    return kNamed[k];
  }

  TextureHandle create_texture(int width, int height, std::span<const std::uint8_t> rgba) override {
    if (display_lost()) return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return texture;
  }
  void destroy_texture(TextureHandle texture) override {
    if (display_lost() || texture == 0) return;
    GLuint id = static_cast<GLuint>(texture);
    glDeleteTextures(1, &id);
  }

  // Runs frames until the window closes or is lost (`watch` tells).
  void run(WindowApp& app, DisplayWatch& watch) {
    while (true) {
      if (repaint_ || dragging_ || input_seen_) {
        glfwPollEvents();
      } else {
        glfwWaitEventsTimeout(0.5);
      }
      if (!watch.window_kept()) return;
      repaint_ = false;
      input_seen_ = false;
      follow_drag();

      app.before_frame(*this);
      if (fonts_dirty_) {
        auto started = std::chrono::steady_clock::now();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        glFinish();
        upload_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        fonts_dirty_ = false;
      }
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      // The backend has just read the window's size from the display. A
      // display lost meanwhile (or a window destroyed under it, whose error
      // is in by now) leaves a size the window system never gave; the toolkit
      // sees neither: no frame begins.
      const ImVec2 size = ImGui::GetIO().DisplaySize;
      if (!frame_may_begin(size.x, size.y, display_lost())) {
        if (display_lost()) return;
        continue;
      }
      ImGui::NewFrame();

      frame_close_request_ = close_request_pending_;
      close_request_pending_ = false;
      close_cancelled_ = false;
      app.update(*this);

      ImGui::Render();
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(window_, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(13 / 255.0f, 13 / 255.0f, 13 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window_);
      if (!watch.window_kept()) return;

      if (close_command_ || (frame_close_request_ && !close_cancelled_)) break;
    }
  }

  static NativeWindow& of(GLFWwindow* window) {
    return *static_cast<NativeWindow*>(glfwGetWindowUserPointer(window));
  }

  void on_close_request() {
    close_request_pending_ = true;
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
  }
  void on_input() { input_seen_ = true; }

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };

  Point window_position() const {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window_, &x, &y);
    return {double(x), double(y)};
  }
  Point pointer_on_screen() const {
    Point window = window_position();
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window_, &x, &y);
    return {window.x + x, window.y + y};
  }

  // GLFW 3.3 has no window drag of the system: the window moves by the
  // pointer's travel since the drag started, until the button is released.
  void follow_drag() {
    if (!dragging_) return;
    if (glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
      dragging_ = false;
      return;
    }
    Point pointer = pointer_on_screen();
    int x = static_cast<int>(std::lround(drag_origin_window_.x + pointer.x - drag_origin_pointer_.x));
    int y = static_cast<int>(std::lround(drag_origin_window_.y + pointer.y - drag_origin_pointer_.y));
    Point now = window_position();
    if (x != int(now.x) || y != int(now.y)) glfwSetWindowPos(window_, x, y);
  }

  GLFWwindow* window_;
  bool frame_close_request_ = false;
  bool close_request_pending_ = false;
  bool close_cancelled_ = false;
  bool close_command_ = false;
  bool repaint_ = true;
  bool input_seen_ = false;
  bool fonts_dirty_ = false;
  double upload_ms_ = 0;
  bool dragging_ = false;
  Point drag_origin_window_;
  Point drag_origin_pointer_;
};

struct GlfwSession {
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  bool glfw_backend = false;
  bool gl_backend = false;
  // With the display lost, nothing is torn down on it: what the window holds
  // there is left to the process's end.
  bool display_lost = false;
  ~GlfwSession() {
    if (display_lost) return;
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui != nullptr) ImGui::DestroyContext(imgui);
    if (window != nullptr) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

}  // namespace

Expected<void, WindowError> run_native_window(std::string_view app_name, const WindowOptions& options,
                                              const AppCreator& creator) {
  last_glfw_error().clear();
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) return fail(glfw_failure("Could not start the window system"));
  // The handlers stay in place while the session is torn down.
  DisplayWatch watch(glfwGetX11Display());
  GlfwSession session;
  SigpipeHeld sigpipe_held;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent ? GLFW_TRUE : GLFW_FALSE);
  std::string title = options.title.value_or(std::string(app_name));
  int width = static_cast<int>(std::lround(options.width));
  int height = static_cast<int>(std::lround(options.height));
  session.window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (session.window == nullptr) return fail(glfw_failure("Could not create the window"));
  GLFWwindow* window = session.window;
  watch.watch_window(window);

  if (options.centred) {
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
      int mx = 0;
      int my = 0;
      glfwGetMonitorPos(monitor, &mx, &my);
      if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
        glfwSetWindowPos(window, mx + (mode->width - width) / 2, my + (mode->height - height) / 2);
      }
    }
  }
  if (options.icon && options.icon->width > 0) {
    std::vector<unsigned char> pixels(options.icon->rgba.begin(), options.icon->rgba.end());
    GLFWimage image{options.icon->width, options.icon->height, pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
  }

  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  NativeWindow host(window);
  glfwSetWindowUserPointer(window, &host);
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { NativeWindow::of(w).on_close_request(); });
  // Installed before the toolkit's backend, which calls them after its own.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { NativeWindow::of(w).on_input(); });
  glfwSetMouseButtonCallback(window,
                             [](GLFWwindow* w, int, int, int) { NativeWindow::of(w).on_input(); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { NativeWindow::of(w).on_input(); });
  // A typed character draws the next frame at once, as a key does.
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { NativeWindow::of(w).on_input(); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { NativeWindow::of(w).on_input(); });

  session.imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  session.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
  session.gl_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!session.glfw_backend || !session.gl_backend) {
    return fail(glfw_failure("Could not set up drawing on the window"));
  }

  std::unique_ptr<WindowApp> app = creator(host);
  glfwShowWindow(window);
  host.run(*app, watch);
  app.reset();
  if (watch.lost()) {
    session.display_lost = true;
    return fail(watch.error());
  }
  glfwHideWindow(window);
  return {};
}

bool frame_may_begin(float width, float height, bool display_lost) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  // A size that is not a number fails every comparison.
  return !display_lost && width >= 0 && height >= 0 && width <= kLargest && height <= kLargest;
}

}  // namespace installer::platform
