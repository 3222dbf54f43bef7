// Drives a page app on a headless window: frames with injected pointer, keys
// and time, and a recorder of every widget of the last frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gui/app.hpp"
#include "platform/window.hpp"

namespace installer::gui::testing {

class Harness {
 public:
  explicit Harness(float width = 800, float height = 510) : window_(width, height) {}

  template <class Body>
  void open(Page<Body> page) {
    auto holder = std::make_shared<Page<Body>>(std::move(page));
    window_.open(toolkit_window_app(
        [holder](Toolkit& toolkit) { return create_page_app(std::move(*holder), page_visuals(), toolkit); },
        &recorder_));
  }

  bool frame(platform::HeadlessInput input = {}) {
    time_ += 1.0 / 60.0;
    return run_frame(std::move(input));
  }
  // A frame at this input time (seconds since the interface started; later
  // than the last frame's); the following frames step on from it.
  bool frame_at(double time, platform::HeadlessInput input = {}) {
    time_ = time;
    return run_frame(std::move(input));
  }
  // Moves the pointer there and runs a frame.
  bool hover(Vec2 at) {
    platform::HeadlessInput in;
    in.pointer_x = at.x;
    in.pointer_y = at.y;
    return frame(in);
  }
  // A click: pointer over, button down, button up (three frames).
  void click_at(Vec2 at) {
    hover(at);
    platform::HeadlessInput down;
    down.pointer_x = at.x;
    down.pointer_y = at.y;
    down.primary_down = true;
    frame(down);
    platform::HeadlessInput up;
    up.pointer_x = at.x;
    up.pointer_y = at.y;
    frame(up);
  }
  // Clicks the widget showing this text in the last frame.
  void click(std::string_view text) {
    const WidgetRecord* w = recorder_.find(text);
    ASSERT_NE(w, nullptr) << "no widget shows \"" << text << "\"";
    click_at(w->rect.centre());
  }
  bool close_request() {
    platform::HeadlessInput in;
    in.close_request = true;
    return frame(in);
  }

  const Recorder& recorder() const { return recorder_; }
  const WidgetRecord* find(std::string_view text, std::string_view kind = {}) const {
    return recorder_.find(text, kind);
  }
  platform::HeadlessWindow& window() { return window_; }
  ToolkitShell& shell() { return *static_cast<ToolkitShell*>(window_.app()); }
  template <class Body>
  Page<Body>& page() {
    return static_cast<PageApp<Body>&>(shell().app()).page();
  }

 private:
  bool run_frame(platform::HeadlessInput input) {
    input.time = time_;
    if (input.pointer_x < 0) {
      input.pointer_x = pointer_.x;
      input.pointer_y = pointer_.y;
    }
    pointer_ = {input.pointer_x, input.pointer_y};
    return window_.frame(input);
  }

  platform::HeadlessWindow window_;
  Recorder recorder_;
  double time_ = 0;
  Vec2 pointer_{-1, -1};
};

}  // namespace installer::gui::testing
