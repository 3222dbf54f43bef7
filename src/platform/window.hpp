// The native window of the interface: one borderless window with a drawing
// context and the immediate-mode toolkit's per-frame cycle.
//
// The window owns the toolkit's context. The app that the creator returns is
// called between frames (to apply queued font changes) and once per frame (to
// draw); it asks the window for what it needs through `WindowHost`. A headless
// window with the same host interface drives the app in tests, with injected
// pointer, keys and time, and records the commands it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace installer::platform {

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width × height × 4 bytes
};

struct WindowOptions {
  float width = 800;
  float height = 600;
  bool decorated = true;
  bool resizable = true;
  bool transparent = false;
  bool drag_and_drop = true;
  bool centred = false;  // on the primary monitor, before the window is shown
  std::optional<std::string> title;  // none: the application name
  std::optional<WindowIcon> icon;
};

// Keys the interface reads; the host maps its own key codes to these.
enum class Key : std::uint8_t {
  Enter, Escape, Tab, Space, Up, Down, Left, Right, Backspace, Delete, Minus,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9
};
inline constexpr int kKeyCount = 11 + 26 + 10;

// The text a key stands for when typed: a letter's capital, a digit, "-" for
// Minus; the empty text for the other keys.
constexpr std::string_view key_text(Key key) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::string_view kDigits = "0123456789";
  const int k = static_cast<int>(key);
  if (key == Key::Minus) return "-";
  if (k >= static_cast<int>(Key::A) && k <= static_cast<int>(Key::Z)) return kLetters.substr(k - static_cast<int>(Key::A), 1);
  if (k >= static_cast<int>(Key::Num0) && k <= static_cast<int>(Key::Num9)) {
    return kDigits.substr(k - static_cast<int>(Key::Num0), 1);
  }
  return {};
}

// A texture on the drawing context: an opaque handle for the toolkit.
using TextureHandle = std::uintptr_t;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // True when this frame's input carries a close request of the system.
  virtual bool close_requested() const = 0;
  // Closes the window after this frame.
  virtual void close() = 0;
  // This frame's close request has no effect.
  virtual void cancel_close() = 0;
  // The window follows the pointer until the primary button is released.
  virtual void start_drag() = 0;
  // Informational request for the user's attention.
  virtual void request_attention() = 0;
  // Draw another frame at once instead of waiting for input.
  virtual void request_repaint() = 0;
  // The toolkit's font atlas was rebuilt: upload its texture before the next frame.
  virtual void fonts_changed() = 0;
  virtual TextureHandle create_texture(int width, int height, std::span<const std::uint8_t> rgba) = 0;
  virtual void destroy_texture(TextureHandle texture) = 0;
  // The index of the key in the toolkit's key-down table of this window.
  virtual int key_index(Key key) const = 0;
  // Milliseconds the last upload of the font atlas took (0 without a display).
  virtual double last_font_upload_ms() const { return 0; }
};

class WindowApp {
 public:
  virtual ~WindowApp() = default;
  // Between frames, before the toolkit's frame starts: the place to change fonts.
  virtual void before_frame(WindowHost& host) = 0;
  virtual void update(WindowHost& host) = 0;
};

// Whether a frame may begin on a display of this size (the size the window
// system gave for this frame): not once the display is lost, nor on a size
// it could not give (negative, or not a number). A window of no size (one
// that is minimised) has frames as any other.
bool frame_may_begin(float width, float height, bool display_lost);

// Called once the window and its drawing context exist.
using AppCreator = std::function<std::unique_ptr<WindowApp>(WindowHost&)>;

struct WindowError {
  std::string text;
};

// Opens the window, runs frames until it closes and returns. A window or
// drawing context that cannot be created is an error with the system's text.
Expected<void, WindowError> run_native_window(std::string_view app_name, const WindowOptions& options,
                                              const AppCreator& creator);

// Input of one headless frame.
struct HeadlessInput {
  float pointer_x = -1;  // negative: no pointer over the window
  float pointer_y = -1;
  bool primary_down = false;
  std::vector<Key> keys_pressed;  // pressed this frame, released by the next
  std::string typed_text;         // UTF-8 characters typed this frame, in order
  double time = 0;                // input time in seconds; steps from frame to frame
  bool close_request = false;
};

// What the app asked of a headless window, counted over all frames.
struct HeadlessCommands {
  int close = 0;
  int cancel_close = 0;
  int start_drag = 0;
  int attention = 0;
  int repaint = 0;
  int fonts_changed = 0;
  int textures = 0;
};

// A window without a display: the toolkit's context with a fixed display size
// and no drawing backend. Each `frame` runs the app once on the given input.
class HeadlessWindow final : public WindowHost {
 public:
  HeadlessWindow(float width, float height);
  ~HeadlessWindow() override;
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  void open(const AppCreator& creator);
  // Runs one frame; false once the window has closed (no frame runs then).
  bool frame(const HeadlessInput& input);
  bool closed() const { return closed_; }
  const HeadlessCommands& commands() const { return commands_; }
  WindowApp* app() { return app_.get(); }
  // Ends the app (as the native window does when it closes).
  void drop_app();

  bool close_requested() const override { return close_request_; }
  void close() override;
  void cancel_close() override;
  void start_drag() override { ++commands_.start_drag; }
  void request_attention() override { ++commands_.attention; }
  void request_repaint() override { ++commands_.repaint; }
  void fonts_changed() override { ++commands_.fonts_changed; }
  TextureHandle create_texture(int width, int height, std::span<const std::uint8_t> rgba) override;
  void destroy_texture(TextureHandle) override {}
  int key_index(Key key) const override { return static_cast<int>(key); }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::unique_ptr<WindowApp> app_;
  HeadlessCommands commands_;
  bool close_request_ = false;
  bool close_cancelled_ = false;
  bool close_command_ = false;
  bool closed_ = false;
  TextureHandle next_texture_ = 1;
};

}  // namespace installer::platform
